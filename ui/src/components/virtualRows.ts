// A long list that puts only the rows in sight into the page (and a margin
// around them), however many it holds: the list keeps its whole height, the
// rows above and below being spacing, so the scroll bar and the scroll
// position are those of the whole list. Heights are measured as rows come
// into sight.
//
// Keyboard access as in the other long lists: the rows make one stop of the
// Tab order (the row last used while it is in the page, else the first row
// in sight), the arrow keys, Home and End move between rows keeping the
// column, and a row out of the page is brought into it first. A row that
// held the focus and scrolls out of the page hands the focus to the list
// itself, from where the arrow keys go on at the rows in sight.
import type { RefObject } from 'preact';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { MOVE_KEYS, moveTarget, pageFrom, rowAt, rowTops, rowsInView, type RowRange } from './virtual';

const CONTROLS = 'input:not([disabled]), button:not([disabled]), [href]';
// Pixels of rows kept in the page beyond each edge of the view.
const MARGIN = 600;
// Rows put into the page before the list could be measured.
const FIRST_PAGE = 40;

export interface VirtualRowsOptions {
  list: RefObject<HTMLElement>;
  // The rows' keys in their order; a row element carries its key in `keyAttr`.
  keys: readonly string[];
  keyAttr: string;
  // Whether a row holds a control the keyboard can reach.
  usable: (index: number) => boolean;
  // A row's height before it was measured, gap included.
  estimate: number;
}

export interface VirtualRows extends RowRange {
  // Spacing above and below the rows in the page, in pixels.
  before: number;
  after: number;
  // The row whose controls take part in the Tab order.
  tabbable: string | null;
  listProps: {
    onKeyDown: (ev: KeyboardEvent) => void;
    onFocusCapture: (ev: FocusEvent) => void;
  };
}

function scrollerOf(el: HTMLElement): HTMLElement {
  for (let e = el.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return e;
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement;
}

// The stretch of the list the scroller shows, in the list's own heights;
// null when nothing is laid out (a hidden list, or no layout at all).
function viewOf(list: HTMLElement, scroller: HTMLElement): { top: number; bottom: number } | null {
  const page = scroller === document.scrollingElement || scroller === document.documentElement;
  const height = page ? window.innerHeight : scroller.clientHeight;
  const box = list.getBoundingClientRect();
  if (!height || !box.height) return null;
  const listTop = box.top;
  const top = (page ? 0 : scroller.getBoundingClientRect().top) - listTop;
  return { top, bottom: top + height };
}

function controlsOf(row: Element): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(CONTROLS)];
}

export function useVirtualRows(opts: VirtualRowsOptions): VirtualRows {
  const { list, keys, keyAttr, usable, estimate } = opts;
  const count = keys.length;
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const [range, setRange] = useState<RowRange>(() => pageFrom(count, 0, FIRST_PAGE));
  const [firstInSight, setFirstInSight] = useState(0);
  const [active, setActive] = useState<string | null>(null);
  // A row the keyboard moved to: focused once it is in the page.
  const pendingFocus = useRef<{ key: string; column: number } | null>(null);
  // A row in sight and where it stood, so that heights measured above it
  // don't move what the user looks at.
  const anchor = useRef<{ key: string; top: number } | null>(null);

  const indexOf = useMemo(() => {
    const m = new Map<string, number>();
    keys.forEach((k, i) => m.set(k, i));
    return m;
  }, [keys]);

  // Unmeasured rows count as the mean of those measured so far.
  const tops = useMemo(() => {
    let sum = 0;
    let n = 0;
    for (const h of heights.current.values()) {
      sum += h;
      n++;
    }
    const guess = n ? sum / n : estimate;
    return rowTops(count, (i) => heights.current.get(keys[i]) ?? guess);
  }, [keys, measured, estimate]);

  const rowElement = (key: string): HTMLElement | null => {
    const el = list.current;
    if (!el) return null;
    for (const row of el.children) if (row.getAttribute(keyAttr) === key) return row as HTMLElement;
    return null;
  };

  // A new page of rows: a focused row about to leave it hands the focus to
  // the list, so that it doesn't fall to the page's start.
  const changeRange = (next: RowRange) => {
    const el = list.current;
    const focused = document.activeElement;
    if (el && focused && focused !== el && el.contains(focused)) {
      const row = [...el.children].find((r) => r.contains(focused));
      const index = row ? indexOf.get(row.getAttribute(keyAttr) ?? '') : undefined;
      if (index !== undefined && (index < next.start || index >= next.end)) el.focus({ preventScroll: true });
    }
    setRange((prev) => (prev.start === next.start && prev.end === next.end ? prev : next));
  };

  // The rows the view shows now; a page from the start where nothing is
  // laid out.
  const follow = () => {
    const el = list.current;
    if (!el) return;
    const view = viewOf(el, scrollerOf(el));
    if (!view) {
      if (range.end > count || range.end - range.start < Math.min(count, FIRST_PAGE)) changeRange(pageFrom(count, range.start, FIRST_PAGE));
      return;
    }
    changeRange(rowsInView(tops, view.top, view.bottom, MARGIN));
    setFirstInSight(rowAt(tops, Math.max(0, view.top)));
  };
  const followRef = useRef(follow);
  followRef.current = follow;

  // Scrolling (of whatever holds the list: scroll events don't bubble, so
  // they are heard on their way down) and resizing: at most once a frame.
  useEffect(() => {
    let frame = 0;
    const schedule = () => {
      if (!frame)
        frame = requestAnimationFrame(() => {
          frame = 0;
          followRef.current();
        });
    };
    document.addEventListener('scroll', schedule, { capture: true, passive: true });
    window.addEventListener('resize', schedule);
    return () => {
      document.removeEventListener('scroll', schedule, { capture: true });
      window.removeEventListener('resize', schedule);
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);

  // After every render: measure the rows in the page, keep what the user
  // looks at in its place, follow the view, and focus a row the keyboard
  // moved to.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const gap = parseFloat(getComputedStyle(el).rowGap) || 0;
    let changed = false;
    let anchorRow: HTMLElement | null = null;
    const view = viewOf(el, scrollerOf(el));
    const sightTop = view ? el.getBoundingClientRect().top + view.top : 0;
    for (const row of el.children) {
      const key = row.getAttribute(keyAttr);
      if (key === null) continue;
      const h = (row as HTMLElement).offsetHeight;
      if (h > 0 && heights.current.get(key) !== h + gap) {
        heights.current.set(key, h + gap);
        changed = true;
      }
      if (view && !anchorRow && (row as HTMLElement).getBoundingClientRect().bottom > sightTop) {
        anchorRow = row as HTMLElement;
      }
    }
    // Heights measured above what the user looks at move it: scrolled back
    // by as much, once the new heights are in the page.
    const a = anchor.current;
    anchor.current = null;
    if (a && view) {
      const row = rowElement(a.key);
      const moved = row ? row.getBoundingClientRect().top - a.top : 0;
      if (Math.abs(moved) >= 1) scrollerOf(el).scrollTop += moved;
    }
    if (changed) {
      if (anchorRow) anchor.current = { key: anchorRow.getAttribute(keyAttr)!, top: anchorRow.getBoundingClientRect().top };
      setMeasured((m) => m + 1);
      return;
    }
    // A row the keyboard moved to is focused once it is in the page; until
    // then the page of rows stays the one made for it.
    const wanted = pendingFocus.current;
    if (wanted) {
      pendingFocus.current = null;
      const row = rowElement(wanted.key);
      const controls = row ? controlsOf(row) : [];
      const next = controls[Math.min(wanted.column, controls.length - 1)];
      if (next) {
        next.focus({ preventScroll: true });
        next.scrollIntoView?.({ block: 'nearest' });
      }
      return;
    }
    follow();
  });

  // The list changed: the page of rows stays within it.
  useEffect(() => {
    if (range.end > count) changeRange(pageFrom(count, range.start, FIRST_PAGE));
  }, [count]);

  const onFocusCapture = useCallback(
    (ev: FocusEvent) => {
      const el = list.current;
      if (!el || !(ev.target instanceof Element)) return;
      const row = [...el.children].find((r) => r.contains(ev.target as Element));
      const key = row?.getAttribute(keyAttr);
      if (key) setActive(key);
    },
    [keyAttr],
  );

  const onKeyDown = (ev: KeyboardEvent) => {
    if (!MOVE_KEYS.includes(ev.key) || ev.altKey || ev.ctrlKey || ev.metaKey || ev.shiftKey) return;
    const el = list.current;
    if (!el || !(ev.target instanceof HTMLElement)) return;
    const row = ev.target === el ? null : [...el.children].find((r) => r.contains(ev.target as Element));
    const index = row ? indexOf.get(row.getAttribute(keyAttr) ?? '') : undefined;
    if (ev.target !== el && index === undefined) return;
    ev.preventDefault();
    // From the list itself, the arrows go to the first row in sight.
    const from = index ?? (ev.key === 'ArrowUp' ? firstInSight + 1 : firstInSight - 1);
    const to = moveTarget(count, from, ev.key, usable);
    if (to === null) return;
    const column = row ? Math.max(0, controlsOf(row).indexOf(ev.target)) : 0;
    pendingFocus.current = { key: keys[to], column };
    setActive(keys[to]);
    if (to < range.start || to >= range.end) {
      const scroller = scrollerOf(el);
      const view = viewOf(el, scroller);
      if (view) scroller.scrollTop += tops[to] - view.top - (view.bottom - view.top) / 2;
      changeRange(pageFrom(count, to - FIRST_PAGE / 2, FIRST_PAGE));
    } else {
      // In the page already: focused at once.
      const target = rowElement(keys[to]);
      if (target) {
        pendingFocus.current = null;
        const controls = controlsOf(target);
        const next = controls[Math.min(column, controls.length - 1)];
        next?.focus({ preventScroll: true });
        next?.scrollIntoView?.({ block: 'nearest' });
      }
    }
  };

  // The Tab stop: the row last used while it is in the page, else the first
  // usable row in sight.
  const activeIndex = active === null ? undefined : indexOf.get(active);
  let tabbable: string | null = null;
  if (activeIndex !== undefined && activeIndex >= range.start && activeIndex < range.end && usable(activeIndex)) {
    tabbable = active;
  } else {
    const from = Math.max(range.start, Math.min(firstInSight, range.end - 1));
    const to = moveTarget(range.end, from - 1, 'ArrowDown', usable);
    tabbable = to !== null ? keys[to] : null;
  }

  const end = Math.min(range.end, count);
  const start = Math.min(range.start, end);
  return {
    start,
    end,
    before: tops[start] ?? 0,
    after: Math.max(0, (tops[count] ?? 0) - (tops[end] ?? 0)),
    tabbable,
    listProps: { onKeyDown, onFocusCapture },
  };
}
