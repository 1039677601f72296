// The arithmetic of a long list that puts only the rows in sight into the
// page: where each row starts, which rows a stretch of the list covers, and
// which row a key moves to. Rows may differ in height: a row measured once
// keeps its height, the others count as the estimate.

// The top of every row and, last, the list's whole height: n + 1 numbers.
export function rowTops(count: number, heightOf: (index: number) => number): Float64Array {
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) tops[i + 1] = tops[i] + heightOf(i);
  return tops;
}

// The row that covers the height y of the list: the last row whose top is
// at or above it (0 above the list, the last row below it).
export function rowAt(tops: Float64Array, y: number): number {
  const count = tops.length - 1;
  if (count <= 0) return 0;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export interface RowRange {
  // The rows put into the page: start included, end excluded.
  start: number;
  end: number;
}

// The rows that the stretch from `top` to `bottom` of the list shows, and
// `margin` pixels more on each side, so that a short scroll finds its rows
// already there.
export function rowsInView(tops: Float64Array, top: number, bottom: number, margin: number): RowRange {
  const count = tops.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  const start = rowAt(tops, Math.max(0, top - margin));
  const end = Math.min(count, rowAt(tops, Math.max(0, bottom + margin)) + 1);
  return { start, end: Math.max(end, start + 1) };
}

// The rows to put into the page when the list's place can't be measured
// (no layout yet): a first page from the row asked for.
export function pageFrom(count: number, from: number, size: number): RowRange {
  const start = Math.max(0, Math.min(from, count - size));
  return { start, end: Math.min(count, start + size) };
}

export const MOVE_KEYS = ['ArrowDown', 'ArrowUp', 'Home', 'End'];

// The row a key moves to from row `from` (-1: from none): the next or
// previous usable row, or the first or last one with Home and End. Null
// when there is none to go to.
export function moveTarget(count: number, from: number, key: string, usable: (index: number) => boolean): number | null {
  const scan = (start: number, step: number) => {
    for (let i = start; i >= 0 && i < count; i += step) if (usable(i)) return i;
    return null;
  };
  switch (key) {
    case 'ArrowDown':
      return scan(from + 1, 1);
    case 'ArrowUp':
      return from < 0 ? null : scan(from - 1, -1);
    case 'Home':
      return scan(0, 1);
    case 'End':
      return scan(count - 1, -1);
    default:
      return null;
  }
}
