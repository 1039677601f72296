// Where the keyboard focus goes when what held it goes away: a dialog that
// closes, or a view that opens.

export const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';

// Whether a key event is Tab, with or without Shift, however it reports
// itself: under X11 Shift+Tab is the key ISO_Left_Tab, which reaches the
// page as key "Unidentified" with code "Tab".
export function isTab(ev: KeyboardEvent): boolean {
  return ev.key === 'Tab' || ev.code === 'Tab' || ev.keyCode === 9;
}

// One press of an arrow key scrolls by about a line of text.
const LINE = 40;

// Scrolls a focused scroll box as the keys scroll a page: the arrows by a
// line, Page Up/Down by its height less a line (what was at its edge stays
// in sight), Home and End to its ends. Answers whether the key was one of
// these; a key with Ctrl, Alt or Meta is left to others.
export function scrollByKey(el: HTMLElement, ev: KeyboardEvent): boolean {
  if (ev.ctrlKey || ev.altKey || ev.metaKey) return false;
  const page = Math.max(LINE, el.clientHeight - LINE);
  const end = Math.max(0, el.scrollHeight - el.clientHeight);
  let to: number;
  switch (ev.key) {
    case 'ArrowDown': to = el.scrollTop + LINE; break;
    case 'ArrowUp': to = el.scrollTop - LINE; break;
    case 'PageDown': to = el.scrollTop + page; break;
    case 'PageUp': to = el.scrollTop - page; break;
    case 'Home': to = 0; break;
    case 'End': to = end; break;
    default: return false;
  }
  el.scrollTop = Math.max(0, Math.min(end, to));
  return true;
}

// Whether the element is disabled, or lies in a part of the page that is.
function switchedOff(el: Element): boolean {
  return (el as HTMLButtonElement).disabled === true || !!el.closest('fieldset[disabled], [inert], [hidden]');
}

// Focuses the element when it can hold the focus now: still in the page,
// not disabled, shown. Whether it took it is asked of the document, which
// refuses hidden elements by itself.
export function tryFocus(el: Element | null | undefined, opts: FocusOptions = {}): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected || switchedOff(el)) return false;
  el.focus(opts);
  return document.activeElement === el;
}

// The start of the current view: its heading, as a place to go on from
// rather than a control, else its first control.
export function focusViewStart(root: ParentNode | null = document.querySelector('.content')): boolean {
  if (!root) return false;
  const heading = root.querySelector<HTMLElement>('h1');
  if (heading) {
    heading.tabIndex = -1;
    if (tryFocus(heading, { preventScroll: true })) return true;
  }
  for (const el of root.querySelectorAll(FOCUSABLE)) if (tryFocus(el, { preventScroll: true })) return true;
  return false;
}

// The open dialog on top, when one is open: it keeps the focus to itself.
function topDialog(): HTMLElement | null {
  const open = document.querySelectorAll<HTMLElement>('[role=dialog], [role=alertdialog]');
  return open.length > 0 ? open[open.length - 1] : null;
}

// Whether the focus has fallen to the page itself: what held it went away.
function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

// Where the focus goes when what held it went away: the element given, when
// it can still take it; else the open dialog (its marked button, or the
// dialog itself); else the start of the view.
function focusFallback(before: Element | null): void {
  if (before && before !== document.body && tryFocus(before)) return;
  const dialog = topDialog();
  if (dialog) {
    if (!tryFocus(dialog.querySelector('[data-initial-focus]'))) tryFocus(dialog);
    return;
  }
  focusViewStart();
}

// The give-back of a dialog that closed, until it runs. A dialog that opens
// in the same change of the page (the progress overlay that follows a
// confirmation) takes it over, so that after the last of them the focus goes
// back to where it was before the first.
let pending: { before: Element | null } | null = null;

// The element that a dialog opening now gives the focus back to when it
// closes: the one that has the focus, or, while the focus has fallen with a
// dialog that closed just now, that dialog's own give-back.
export function focusOpener(): Element | null {
  const taken = pending;
  if (taken && focusLost()) {
    pending = null;
    return taken.before;
  }
  return document.activeElement;
}

// After a dialog closed: back to the element that had the focus before it
// opened, when that one can still take it; a button that the dialog's work
// disabled or removed (Clean… after a clean, a stopped process's Stop…)
// can't, and the view's start takes it instead. Runs once the change of the
// page is done, so that it sees the view as it now is; a dialog that opened
// meanwhile keeps the focus it took.
export function returnFocus(before: Element | null): void {
  const mine = { before };
  pending = mine;
  queueMicrotask(() => {
    if (pending === mine) pending = null;
    if (focusLost()) focusFallback(before);
  });
}

// Keeps the focus on the page's controls when a later change of the page
// takes it from the element that held it: removes it (a row that the
// periodic listing drops, a heading drawn anew) or disables it (Refresh
// while it lists). The focus would fall to the page itself, where the next
// Tab starts over from the top; it goes to the open dialog instead, else to
// the start of the view. The focus that the user moved off every control (a
// press on an empty spot) is left where it is. Answers the function that
// stops the watch.
export function keepFocus(root: Node): () => void {
  let held: Element | null = null;
  const fall = () => {
    held = null;
    focusFallback(null);
  };
  const onFocusIn = (ev: FocusEvent) => {
    held = ev.target instanceof Element ? ev.target : null;
  };
  // The engine takes the focus from an element it disables when it next
  // draws, with this event alone: no change of the page follows it. A
  // removal comes with no such event, only with the change.
  const onFocusOut = (ev: FocusEvent) => {
    const left = ev.target;
    if (ev.relatedTarget !== null || !(left instanceof Element)) return;
    queueMicrotask(() => {
      // Elsewhere, or still on it (the window went to the background).
      if (held !== left || !focusLost()) return;
      if (switchedOff(left)) fall();
      else held = null;
    });
  };
  const observer = new MutationObserver(() => {
    // A dialog that closed gives the focus back itself.
    if (pending || !held || held.isConnected || !focusLost()) return;
    fall();
  });
  document.addEventListener('focusin', onFocusIn);
  document.addEventListener('focusout', onFocusOut);
  observer.observe(root, { childList: true, subtree: true });
  return () => {
    observer.disconnect();
    document.removeEventListener('focusin', onFocusIn);
    document.removeEventListener('focusout', onFocusOut);
  };
}
