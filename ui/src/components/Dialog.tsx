import type { ComponentChildren } from 'preact';
import { useContext, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ShellContext, useShell } from '../app/context';
import { ErrorAlert } from './ErrorAlert';
import { FOCUSABLE, focusOpener, isTab, returnFocus, scrollByKey } from './focus';
import { IconCheck, IconWarning } from './icons';

export interface DialogProps {
  title: ComponentChildren;
  children?: ComponentChildren;
  actions?: ComponentChildren;
  // Absent for a progress overlay: it ends only with its operation.
  onClose?: () => void;
  // Escape closes unless the view asks otherwise.
  closeOnEscape?: boolean;
  // Put the first focus on the element marked data-initial-focus.
  initialFocus?: boolean;
  icon?: ComponentChildren;
  tone?: 'normal' | 'warning';
  wide?: boolean;
}

let nextId = 0;

// An error the page raised while the dialog is open: the page's own banner
// lies under the backdrop, so the dialog shows it too. Its Close clears the
// page's banner as well.
function DialogError(props: { since: number }) {
  const { state } = useShell();
  if (state.error === null || state.errorCount <= props.since) return null;
  return <ErrorAlert testId="dialog-error" extraClass="dialog-error" />;
}

// A dialog over a dimmed backdrop. A press outside it or Escape closes it,
// focus starts on its marked button (Cancel for a confirmation, Close for a
// result), stays inside while it is open and goes back where it was after,
// or to the view's start when that element can't take it any more.
export function Dialog(props: DialogProps) {
  const { onClose, closeOnEscape = true, initialFocus = true } = props;
  const box = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const [scrolls, setScrolls] = useState(false);
  const titleId = useRef(`dialog-title-${++nextId}`);
  const shell = useContext(ShellContext);
  const errorsBefore = useRef(shell?.get().errorCount ?? 0);

  // Both run as the dialog enters the page, before the page draws it, not
  // after the next frame: on a busy machine a quick press or a quick answer
  // can close the dialog before that frame comes, and a dialog that never
  // took the focus would never give it back either, leaving it on the page
  // itself.
  useLayoutEffect(() => {
    const before = focusOpener();
    const target = initialFocus ? box.current?.querySelector<HTMLElement>('[data-initial-focus]') : null;
    (target ?? box.current)?.focus();
    return () => returnFocus(before);
  }, []);

  useLayoutEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key === 'Escape') {
        if (onClose && closeOnEscape) {
          ev.preventDefault();
          onClose();
        }
        return;
      }
      if (isTab(ev) && box.current) {
        const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
        if (items.length === 0) {
          ev.preventDefault();
          return;
        }
        const first = items[0];
        const last = items[items.length - 1];
        const active = document.activeElement;
        if (ev.shiftKey && (active === first || active === box.current)) {
          ev.preventDefault();
          last.focus();
        } else if (!ev.shiftKey && active === last) {
          ev.preventDefault();
          first.focus();
        }
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose, closeOnEscape]);

  // Content taller than its box (a long plan in a small window) must be
  // readable without a mouse: the body is then a stop of Tab inside the
  // dialog, ahead of the buttons (the first focus stays on the marked
  // button), and scrolls by keys. It stays a stop while it holds the focus,
  // so that a window grown under it does not take the focus from the user.
  // Measured after each drawing and whenever the body's box changes size
  // (the window resized, content that fits growing).
  const measure = () => {
    const el = body.current;
    if (el) setScrolls(el.scrollHeight > el.clientHeight + 1 || document.activeElement === el);
  };
  useLayoutEffect(measure);
  useLayoutEffect(() => {
    const el = body.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The keys are handled here rather than left to the engine's own
  // scrolling, so that a step is the same wherever the page runs. Keys on a
  // control inside the body are the control's.
  const onBodyKey = (ev: KeyboardEvent) => {
    const el = body.current;
    if (el && ev.target === el && scrollByKey(el, ev)) ev.preventDefault();
  };

  const onBackdrop = (ev: MouseEvent) => {
    if (ev.target === ev.currentTarget && onClose) onClose();
  };

  return (
    <div class="backdrop" data-testid="backdrop" onMouseDown={onBackdrop}>
      <div
        ref={box}
        class={`dialog${props.wide ? ' dialog-wide' : ''}${props.tone === 'warning' ? ' dialog-warning' : ''}`}
        role={onClose ? 'dialog' : 'alertdialog'}
        aria-modal="true"
        aria-labelledby={titleId.current}
        tabIndex={-1}
      >
        <div class="dialog-head">
          {props.icon && <span class="dialog-icon">{props.icon}</span>}
          <h2 id={titleId.current}>{props.title}</h2>
        </div>
        {shell && <DialogError since={errorsBefore.current} />}
        {props.children !== undefined && (
          <div
            ref={body}
            class="dialog-body"
            tabIndex={scrolls ? 0 : undefined}
            role={scrolls ? 'region' : undefined}
            aria-labelledby={scrolls ? titleId.current : undefined}
            onKeyDown={scrolls ? onBodyKey : undefined}
          >
            {props.children}
          </div>
        )}
        {props.actions !== undefined && <div class="dialog-actions">{props.actions}</div>}
      </div>
    </div>
  );
}

export interface ConfirmProps {
  title: ComponentChildren;
  children?: ComponentChildren;
  cancelLabel: string;
  confirmLabel?: string;
  danger?: boolean;
  onCancel: () => void;
  onConfirm?: () => void;
  wide?: boolean;
}

// A confirmation: Cancel holds the first focus.
export function ConfirmDialog(p: ConfirmProps) {
  return (
    <Dialog
      title={p.title}
      onClose={p.onCancel}
      wide={p.wide}
      actions={
        <>
          <button type="button" class="btn" data-initial-focus onClick={p.onCancel}>
            {p.cancelLabel}
          </button>
          {p.confirmLabel !== undefined && p.onConfirm && (
            <button type="button" class={`btn ${p.danger ? 'btn-danger' : 'btn-primary'}`} onClick={p.onConfirm}>
              {p.confirmLabel}
            </button>
          )}
        </>
      }
    >
      {p.children}
    </Dialog>
  );
}

export interface ResultProps {
  title: ComponentChildren;
  children?: ComponentChildren;
  closeLabel: string;
  onClose: () => void;
  extraActions?: ComponentChildren;
  // A result that holds failures: a warning triangle in the warning tone
  // instead of the check mark.
  warning?: boolean;
  closeOnEscape?: boolean;
  initialFocus?: boolean;
  wide?: boolean;
  // The page's id of the call whose outcome this shows: the core keeps the
  // outcome for a page loaded again until it is told, once the dialog is
  // on the screen, that the page has shown it.
  shownCall?: string | null;
}

// A result: Close holds the first focus. Its icon tells success from a
// result with failures, and the tone colours it to match.
export function ResultDialog(p: ResultProps) {
  const shell = useContext(ShellContext);
  // An effect runs once the dialog has been drawn.
  useEffect(() => {
    if (p.shownCall) shell?.api.shown(p.shownCall);
  }, [p.shownCall]);
  return (
    <Dialog
      title={p.title}
      icon={p.warning ? <IconWarning size={22} /> : <IconCheck size={22} />}
      tone={p.warning ? 'warning' : 'normal'}
      onClose={p.onClose}
      closeOnEscape={p.closeOnEscape}
      initialFocus={p.initialFocus}
      wide={p.wide}
      actions={
        <>
          {p.extraActions}
          <button type="button" class="btn btn-primary" data-initial-focus onClick={p.onClose}>
            {p.closeLabel}
          </button>
        </>
      }
    >
      {p.children}
    </Dialog>
  );
}

export interface ProgressProps {
  title: ComponentChildren;
  // 0 to 1, or null for an operation without a measure.
  fraction: number | null;
  children?: ComponentChildren;
  actions?: ComponentChildren;
}

// A progress overlay: no close control, presses outside do nothing.
export function ProgressOverlay(p: ProgressProps) {
  const pct = p.fraction === null ? null : Math.max(0, Math.min(1, p.fraction)) * 100;
  return (
    <Dialog title={p.title} actions={p.actions} initialFocus={p.actions !== undefined}>
      <div
        class={`bar${pct === null ? ' bar-indeterminate' : ''}`}
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct === null ? undefined : Math.round(pct)}
      >
        <span style={{ width: pct === null ? undefined : `${pct}%` }} />
      </div>
      {p.children}
    </Dialog>
  );
}
