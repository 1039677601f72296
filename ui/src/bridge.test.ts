import { describe, expect, it } from 'vitest';
import { deliver, listen } from './bridge';

describe('events', () => {
  it('delivers JSON payloads as data and stops after unlisten', async () => {
    const got: unknown[] = [];
    const un = await listen<{ path: string }>('scan-progress', (p) => got.push(p));
    deliver('scan-progress', JSON.stringify({ path: '"</script><img onerror=x>' }));
    un();
    deliver('scan-progress', '{}');
    expect(got).toEqual([{ path: '"</script><img onerror=x>' }]);
  });
});
