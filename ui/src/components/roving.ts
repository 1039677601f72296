// Keyboard access to long lists: the rows of a list make one stop of the Tab
// order instead of one stop per control of every row, so that the controls
// after a list of sixty findings are a few Tabs away. Tab enters the list at
// the row last used (the first at start); the arrow keys, Home and End move
// between rows, keeping the column (check box, path button); Space and Enter
// work on the focused control as usual.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';

const MOVES = ['ArrowDown', 'ArrowUp', 'Home', 'End'];
const CONTROLS = 'input:not([disabled]), button:not([disabled]), [href]';

function controlsOf(row: Element): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(CONTROLS)];
}

// The row a key moves to: the next (or previous) one that has a control,
// or the first or last one with Home and End. Null when there is none.
export function targetRow(rows: readonly Element[], from: number, key: string): number | null {
  const usable = (i: number) => controlsOf(rows[i]).length > 0;
  const scan = (start: number, step: number) => {
    for (let i = start; i >= 0 && i < rows.length; i += step) if (usable(i)) return i;
    return null;
  };
  switch (key) {
    case 'ArrowDown':
      return scan(from + 1, 1);
    case 'ArrowUp':
      return scan(from - 1, -1);
    case 'Home':
      return scan(0, 1);
    case 'End':
      return scan(rows.length - 1, -1);
    default:
      return null;
  }
}

// `rowSelector` picks the rows inside the list; `keyOf` names a row so that
// the active one is found again after the list changed. Gives the handlers
// to put on the list element.
export function useRovingRows(list: RefObject<HTMLElement>, rowSelector: string, keyOf: (row: Element) => string | null) {
  const active = useRef<string | null>(null);

  const rowsOf = (el: HTMLElement) => [...el.querySelectorAll(rowSelector)];
  const rowOf = (el: HTMLElement, target: EventTarget | null) =>
    target instanceof Element ? rowsOf(el).find((r) => r.contains(target)) ?? null : null;

  // Gives the controls of the active row their place in the Tab order and
  // takes it from every other row's.
  const apply = () => {
    const el = list.current;
    if (!el) return;
    const rows = rowsOf(el);
    let index = rows.findIndex((r) => keyOf(r) === active.current);
    if (index < 0 || controlsOf(rows[index]).length === 0) index = targetRow(rows, -1, 'ArrowDown') ?? -1;
    active.current = index >= 0 ? keyOf(rows[index]) : null;
    rows.forEach((row, i) => {
      for (const c of controlsOf(row)) c.tabIndex = i === index ? 0 : -1;
    });
  };

  // After every render: rows may have come, gone or changed their controls.
  useLayoutEffect(apply);

  const onFocusCapture = (ev: FocusEvent) => {
    const el = list.current;
    const row = el && rowOf(el, ev.target);
    if (row && keyOf(row) !== active.current) {
      active.current = keyOf(row);
      apply();
    }
  };

  const onKeyDown = (ev: KeyboardEvent) => {
    if (!MOVES.includes(ev.key) || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    const el = list.current;
    const row = el && rowOf(el, ev.target);
    if (!el || !row || !(ev.target instanceof HTMLElement)) return;
    ev.preventDefault();
    const rows = rowsOf(el);
    const to = targetRow(rows, rows.indexOf(row), ev.key);
    if (to === null) return;
    const column = Math.max(0, controlsOf(row).indexOf(ev.target));
    const controls = controlsOf(rows[to]);
    active.current = keyOf(rows[to]);
    apply();
    const next = controls[Math.min(column, controls.length - 1)];
    next.focus();
    next.scrollIntoView?.({ block: 'nearest' });
  };

  return { onFocusCapture, onKeyDown };
}
