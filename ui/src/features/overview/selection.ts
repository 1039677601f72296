// What the views compute from the current scan and the selection: which
// findings can be picked, the summed sizes, the categories.
import { sizeText } from '../../lib/format';
import type { Translate } from '../../lib/i18n';
import type { Host } from '../../lib/host';
import type { Finding, Risk, ScanReport } from '../../lib/types';

// A manual finding is there to read: nothing can clean it for the user.
export function isSelectable(f: Finding): boolean {
  return f.action.type !== 'manual';
}

// A command's size is what the tool may remove at most.
export function isUpperBound(f: Finding): boolean {
  return f.action.type === 'cmd';
}

export interface SelectionSum {
  n: number;
  size: number;
  upTo: boolean;
}

// The places whose bytes a finding stands for: a Trash action's paths, else
// its own path; none without either.
export function findingPlaces(f: Finding): string[] {
  if (f.action.type === 'trash') return f.action.paths;
  return f.path ? [f.path] : [];
}

// A path by its components: repeated and trailing slashes and "." drop out.
function normalizedPath(path: string): string {
  const parts = path.split('/').filter((p) => p !== '' && p !== '.');
  return (path.startsWith('/') ? '/' : '') + parts.join('/');
}

// The folders above a normalized path, nearest first.
function ancestors(path: string): string[] {
  const out: string[] = [];
  let end = path.length;
  while (end > 0) {
    const slash = path.lastIndexOf('/', end - 1);
    if (slash < 0) break;
    if (slash === 0) {
      if (path.length > 1) out.push('/');
      break;
    }
    out.push(path.slice(0, slash));
    end = slash;
  }
  return out;
}

// For each entry (the places of one finding), whether its bytes are already
// counted by the others: each of its places lies inside a place of another
// entry, or is the very place of an earlier one. The core counts its totals
// the same way, so an old download folder and a large file inside it, both
// offered, add up to the folder's size once.
export function countedElsewhere(entries: readonly (readonly string[])[]): boolean[] {
  const normalized = entries.map((places) => places.map(normalizedPath));
  const firstOwner = new Map<string, number>();
  normalized.forEach((places, i) => {
    for (const p of places) if (!firstOwner.has(p)) firstOwner.set(p, i);
  });
  return normalized.map((places, i) => {
    if (places.length === 0) return false;
    return places.every((p) => {
      const same = firstOwner.get(p);
      if (same !== undefined && same < i) return true;
      return ancestors(p).some((up) => {
        const owner = firstOwner.get(up);
        return owner !== undefined && owner !== i;
      });
    });
  });
}

// The summed sizes of findings, each byte once.
export function sizeOnce(findings: readonly Finding[]): number {
  const elsewhere = countedElsewhere(findings.map(findingPlaces));
  return findings.reduce((sum, f, i) => (elsewhere[i] ? sum : sum + f.size), 0);
}

// Only findings still in the current scan count: ids of an older scan are
// simply not found.
export function selectionSum(scan: ScanReport | null, selection: ReadonlySet<string>): SelectionSum {
  const picked = (scan?.findings ?? []).filter((f) => selection.has(f.id));
  return { n: picked.length, size: sizeOnce(picked), upTo: picked.some(isUpperBound) };
}

// The selection without the ids that `scan` no longer holds.
export function keptIn(scan: ScanReport | null, selection: ReadonlySet<string>): ReadonlySet<string> {
  const held = new Set((scan?.findings ?? []).map((f) => f.id));
  const kept = [...selection].filter((id) => held.has(id));
  return kept.length === selection.size ? selection : new Set(kept);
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

// One entry per category that has findings, largest first. Within a
// category each byte counts once, in the risk class of the outermost
// finding that holds it.
export function categorySums(findings: readonly Finding[]): CategorySum[] {
  const byKey = new Map<string, Finding[]>();
  for (const f of findings) {
    const list = byKey.get(f.category);
    if (list) list.push(f);
    else byKey.set(f.category, [f]);
  }
  const sums = [...byKey.entries()].map(([key, list]): CategorySum => {
    const elsewhere = countedElsewhere(list.map(findingPlaces));
    const c: CategorySum = { key, size: 0, count: list.length, risks: { safe: 0, review: 0, careful: 0, info: 0 } };
    list.forEach((f, i) => {
      if (elsewhere[i]) return;
      c.size += f.size;
      c.risks[f.risk] = (c.risks[f.risk] ?? 0) + f.size;
    });
    return c;
  });
  return sums.sort((a, b) => b.size - a.size);
}

export function sortedBySize(findings: readonly Finding[]): Finding[] {
  return [...findings].sort((a, b) => b.size - a.size);
}

// Changing the selection, as the category view and the selection bar do.
export type SelectionHost = Pick<Host<{ scan: ScanReport | null; selection: ReadonlySet<string> }>, 'get' | 'update'>;

export function setSelection(shell: SelectionHost, selection: ReadonlySet<string>): void {
  shell.update({ selection });
}

export function selectFindings(shell: SelectionHost, findings: readonly Finding[]): void {
  const ids = findings.filter(isSelectable).map((f) => f.id);
  setSelection(shell, withAdded(shell.get().selection, ids));
}

export function selectAllSafe(shell: SelectionHost): void {
  selectFindings(shell, safeSelectable(shell.get().scan?.findings ?? []));
}
