// What the views compute from the current scan and the selection: which
// findings can be picked, the summed sizes, and the widths of risk bars.
import type { Translate } from './i18n';
import { formatSize } from './format';
import { RISK_ORDER } from './tables';
import type { Finding, Risk, ScanReport } from './types';

// A manual finding is there to read: nothing can clean it for the user.
export function isSelectable(f: Finding): boolean {
  return f.action.type !== 'manual';
}

// A command's size is what the tool may remove at most.
export function isUpperBound(f: Finding): boolean {
  return f.action.type === 'cmd';
}

export function countText(t: Translate, n: number): string {
  return n === 1 ? t('oneItem') : t('items', { n });
}

export function sizeText(t: Translate, size: number, upTo: boolean): string {
  return upTo ? t('upTo', { size: formatSize(size) }) : formatSize(size);
}

export interface SelectionSum {
  n: number;
  size: number;
  upTo: boolean;
}

// Only findings still in the current scan count: ids of an older scan are
// simply not found.
export function selectionSum(scan: ScanReport | null, selection: ReadonlySet<string>): SelectionSum {
  let n = 0;
  let size = 0;
  let upTo = false;
  for (const f of scan?.findings ?? []) {
    if (!selection.has(f.id)) continue;
    n++;
    size += f.size;
    if (isUpperBound(f)) upTo = true;
  }
  return { n, size, upTo };
}

export function selectionText(t: Translate, sum: SelectionSum): string {
  if (sum.n === 0) return t('nothingSelected');
  return t('selectedSummary', { n: sum.n, size: sizeText(t, sum.size, sum.upTo) });
}

export function safeSelectable(findings: readonly Finding[]): Finding[] {
  return findings.filter((f) => f.risk === 'safe' && isSelectable(f));
}

export function withAdded(selection: ReadonlySet<string>, ids: Iterable<string>): Set<string> {
  const next = new Set(selection);
  for (const id of ids) next.add(id);
  return next;
}

export function withRemoved(selection: ReadonlySet<string>, ids: Iterable<string>): Set<string> {
  const next = new Set(selection);
  for (const id of ids) next.delete(id);
  return next;
}

export function toggled(selection: ReadonlySet<string>, id: string): Set<string> {
  return selection.has(id) ? withRemoved(selection, [id]) : withAdded(selection, [id]);
}

export type AllState = 'none' | 'some' | 'all' | 'disabled';

// The select-all box over the shown findings.
export function selectAllState(shown: readonly Finding[], selection: ReadonlySet<string>): AllState {
  const selectable = shown.filter(isSelectable);
  if (selectable.length === 0) return 'disabled';
  const picked = selectable.filter((f) => selection.has(f.id)).length;
  if (picked === selectable.length) return 'all';
  return picked === 0 ? 'none' : 'some';
}

// Pressing the box: selects every shown selectable finding, or, when all of
// them already are, deselects them.
export function pressSelectAll(shown: readonly Finding[], selection: ReadonlySet<string>): Set<string> {
  const ids = shown.filter(isSelectable).map((f) => f.id);
  return selectAllState(shown, selection) === 'all' ? withRemoved(selection, ids) : withAdded(selection, ids);
}

export interface CategorySum {
  key: string;
  size: number;
  count: number;
  risks: Record<Risk, number>;
}

// One entry per category that has findings, largest first.
export function categorySums(findings: readonly Finding[]): CategorySum[] {
  const byKey = new Map<string, CategorySum>();
  for (const f of findings) {
    let c = byKey.get(f.category);
    if (!c) {
      c = { key: f.category, size: 0, count: 0, risks: { safe: 0, review: 0, careful: 0, info: 0 } };
      byKey.set(f.category, c);
    }
    c.size += f.size;
    c.count++;
    c.risks[f.risk] = (c.risks[f.risk] ?? 0) + f.size;
  }
  return [...byKey.values()].sort((a, b) => b.size - a.size);
}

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

export function sortedBySize(findings: readonly Finding[]): Finding[] {
  return [...findings].sort((a, b) => b.size - a.size);
}
