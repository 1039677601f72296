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

// Focuses the element when it can hold the focus now: still in the page,
// not disabled, shown. Whether it took it is asked of the document, which
// refuses hidden elements by itself.
export function tryFocus(el: Element | null | undefined, opts: FocusOptions = {}): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  if ((el as HTMLButtonElement).disabled || el.closest('fieldset[disabled], [inert], [hidden]')) return false;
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

// The give-back of a dialog that closed, until it runs. A dialog that opens
// in the same change of the page (the progress overlay that follows a
// confirmation) takes it over, so that after the last of them the focus goes
// back to where it was before the first.
let pending: { before: Element | null } | null = null;

// Whether the focus has fallen to the page itself: what held it went away.
function focusLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
}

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
    if (!focusLost()) return;
    if (before !== document.body && tryFocus(before)) return;
    focusViewStart();
  });
}
