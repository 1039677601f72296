import { describe, expect, it } from 'vitest';
import { LatestRequest } from './requests';
import { deferred } from '../testing/support';

describe('request numbering', () => {
  it('keeps only the answer to the latest request, whatever order they arrive in', async () => {
    const seq = new LatestRequest();
    const kept: string[] = [];
    const first = deferred<string>();
    const second = deferred<string>();
    const a = seq.run(() => first.promise, (v) => kept.push(v));
    const b = seq.run(() => second.promise, (v) => kept.push(v));
    second.resolve('vi');
    first.resolve('en');
    expect(await b).toBe(true);
    expect(await a).toBe(false);
    expect(kept).toEqual(['vi']);
  });

  it('keeps the latest answer when the older one arrives first', async () => {
    const seq = new LatestRequest();
    const kept: string[] = [];
    const first = deferred<string>();
    const second = deferred<string>();
    const a = seq.run(() => first.promise, (v) => kept.push(v));
    const b = seq.run(() => second.promise, (v) => kept.push(v));
    first.resolve('balanced');
    await a;
    expect(kept).toEqual([]);
    second.resolve('small');
    await b;
    expect(kept).toEqual(['small']);
  });

  it('passes a rejection on to the caller', async () => {
    const seq = new LatestRequest();
    const d = deferred<string>();
    const run = seq.run(() => d.promise, () => undefined);
    d.reject('no health check yet');
    await expect(run).rejects.toBe('no health check yet');
    expect(seq.isLatest(1)).toBe(true);
  });
});
