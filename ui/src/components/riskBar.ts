// The widths of a stacked bar of risk classes.
import { RISK_ORDER } from '../lib/tables';
import type { Risk } from '../lib/types';

export interface BarPart {
  risk: Risk;
  size: number;
  // Percent of the bar's width.
  width: number;
}

// A stacked bar of risk classes: every class with a size above 0 takes at
// least 2 % of the width, so a small class stays visible next to a big one;
// the others share the rest in proportion to their sizes.
export const MIN_PART = 2;

export function riskBar(sizes: Partial<Record<Risk, number>>, order: readonly Risk[] = RISK_ORDER): BarPart[] {
  const present = order.filter((r) => (sizes[r] ?? 0) > 0);
  const size = (r: Risk) => sizes[r] ?? 0;
  if (present.length === 0) return [];
  const small = new Set<Risk>();
  // Raising one class to the minimum shrinks the others; repeat until stable.
  for (;;) {
    const rest = present.filter((r) => !small.has(r));
    const room = 100 - MIN_PART * small.size;
    const restTotal = rest.reduce((s, r) => s + size(r), 0);
    const under = rest.filter((r) => (size(r) / restTotal) * room < MIN_PART);
    if (under.length === 0 || under.length === rest.length) {
      return present.map((risk) => ({
        risk,
        size: size(risk),
        width: small.has(risk) ? MIN_PART : under.length === rest.length ? room / rest.length : (size(risk) / restTotal) * room,
      }));
    }
    for (const r of under) small.add(r);
  }
}
