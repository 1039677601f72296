import { describe, expect, it } from 'vitest';
import { takeReloadMark } from './reload';

function place(hash: string) {
  const replaced: string[] = [];
  const location = { hash, pathname: '/index.html', search: '' };
  const history = {
    state: null,
    replaceState: (_state: unknown, _title: string, url?: string | URL | null) => void replaced.push(String(url)),
  };
  return { location, history, replaced };
}

describe('the reload mark', () => {
  it('is taken once and dropped from the address', () => {
    const p = place('#reloaded');
    expect(takeReloadMark(p.location, p.history)).toBe(true);
    expect(p.replaced).toEqual(['/index.html']);
  });

  it.each(['', '#', '#reloaded2', '#Reloaded', '#other'])('is not %j', (hash) => {
    const p = place(hash);
    expect(takeReloadMark(p.location, p.history)).toBe(false);
    expect(p.replaced).toEqual([]);
  });

  it('counts even when the address cannot be changed', () => {
    const p = place('#reloaded');
    p.history.replaceState = () => {
      throw new Error('SecurityError');
    };
    expect(takeReloadMark(p.location, p.history)).toBe(true);
  });
});
