import { describe, expect, it } from 'vitest';
import { moveTarget, pageFrom, rowAt, rowTops, rowsInView } from './virtual';

describe('long lists', () => {
  // Rows of 10 pixels, the third one 50 high.
  const tops = rowTops(6, (i) => (i === 2 ? 50 : 10));

  it('adds the heights up into tops and the whole height', () => {
    expect([...tops]).toEqual([0, 10, 20, 70, 80, 90, 100]);
  });

  it.each([
    [-5, 0],
    [0, 0],
    [19.9, 1],
    [20, 2],
    [69, 2],
    [95, 5],
    [500, 5],
  ])('finds the row at height %d', (y, row) => {
    expect(rowAt(tops, y)).toBe(row);
  });

  it('takes the rows in sight and a margin on each side, and at least one row', () => {
    expect(rowsInView(tops, 25, 60, 0)).toEqual({ start: 2, end: 3 });
    expect(rowsInView(tops, 25, 60, 10)).toEqual({ start: 1, end: 4 });
    expect(rowsInView(tops, 0, 1000, 0)).toEqual({ start: 0, end: 6 });
    expect(rowsInView(tops, 900, 1000, 0)).toEqual({ start: 5, end: 6 });
    expect(rowsInView(rowTops(0, () => 10), 0, 100, 50)).toEqual({ start: 0, end: 0 });
  });

  it('makes a page from a row, kept within the list', () => {
    expect(pageFrom(100, 0, 40)).toEqual({ start: 0, end: 40 });
    expect(pageFrom(100, 90, 40)).toEqual({ start: 60, end: 100 });
    expect(pageFrom(10, 5, 40)).toEqual({ start: 0, end: 10 });
    expect(pageFrom(0, 0, 40)).toEqual({ start: 0, end: 0 });
  });

  it('moves by key to usable rows only', () => {
    const usable = (i: number) => i !== 1 && i !== 5;
    expect(moveTarget(6, 0, 'ArrowDown', usable)).toBe(2);
    expect(moveTarget(6, 2, 'ArrowUp', usable)).toBe(0);
    expect(moveTarget(6, 0, 'ArrowUp', usable)).toBeNull();
    expect(moveTarget(6, 4, 'ArrowDown', usable)).toBeNull();
    expect(moveTarget(6, 3, 'End', usable)).toBe(4);
    expect(moveTarget(6, 3, 'Home', usable)).toBe(0);
    expect(moveTarget(6, 3, 'Tab', usable)).toBeNull();
    expect(moveTarget(12_000, -1, 'End', () => true)).toBe(11_999);
  });
});
