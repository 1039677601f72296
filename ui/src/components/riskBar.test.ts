import { describe, expect, it } from 'vitest';
import type { Risk } from '../lib/types';
import { riskBar } from './riskBar';

describe('risk bar', () => {
  it.each<[string, Partial<Record<Risk, number>>]>([
    ['one tiny class beside a huge one', { safe: 1_000_000, review: 1 }],
    ['three tiny classes', { safe: 10_000_000, review: 3, careful: 1, info: 2 }],
    ['two tiny and one mid-sized', { safe: 1000, review: 30, careful: 1 }],
    ['equal classes', { safe: 5, review: 5, careful: 5, info: 5 }],
  ])('%s: every class above 0 takes at least 2 %% and the parts fill the bar', (_, sizes) => {
    const parts = riskBar(sizes);
    expect(parts.map((p) => p.risk)).toEqual((['safe', 'review', 'careful', 'info'] as Risk[]).filter((r) => (sizes[r] ?? 0) > 0));
    for (const p of parts) expect(p.width).toBeGreaterThanOrEqual(2 - 1e-9);
    expect(parts.reduce((s, p) => s + p.width, 0)).toBeCloseTo(100, 6);
  });

  it('keeps big classes in proportion and leaves out empty ones', () => {
    const parts = riskBar({ safe: 300, review: 100, careful: 0 });
    expect(parts).toEqual([
      { risk: 'safe', size: 300, width: 75 },
      { risk: 'review', size: 100, width: 25 },
    ]);
    expect(riskBar({ safe: 0 })).toEqual([]);
  });
});
