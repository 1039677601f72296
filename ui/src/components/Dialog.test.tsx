import { render as draw } from 'preact';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog, Dialog, ProgressOverlay, ResultDialog } from './Dialog';
import { FOCUSABLE } from './focus';
import { holdFrames } from '../testing/support';

afterEach(cleanup);

describe('dialogs', () => {
  it('a confirmation starts on Cancel and closes on Escape', () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(
      <ConfirmDialog title="Clean 2 items?" cancelLabel="Cancel" confirmLabel="Clean 3.0 GB" onCancel={onCancel} onConfirm={onConfirm} />,
    );
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('a result starts on Close', () => {
    render(
      <ResultDialog title="Freed about 2.0 GB" closeLabel="Close" onClose={() => undefined} extraActions={<button>Empty Trash…</button>} />,
    );
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
  });

  it('closes on a press outside, not on a press inside', () => {
    const onClose = vi.fn();
    render(
      <Dialog title="Result" onClose={onClose}>
        <p>body</p>
      </Dialog>,
    );
    fireEvent.mouseDown(screen.getByText('body'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId('backdrop'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('can ignore Escape and set no first focus when its view asks', () => {
    const onClose = vi.fn();
    render(<ResultDialog title="Saved 1.0 GB" closeLabel="Close" onClose={onClose} closeOnEscape={false} initialFocus={false} />);
    expect(document.activeElement).not.toBe(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId('backdrop'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a progress overlay has no close control and ignores Escape and presses outside', () => {
    render(<ProgressOverlay title="Cleaning…" fraction={0.5} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(screen.getByTestId('backdrop'));
    expect(screen.getByText('Cleaning…')).toBeTruthy();
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('50');
  });

  it('keeps Tab inside and gives the focus back when it closes', () => {
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    const { unmount } = render(
      <ConfirmDialog title="Quit Firefox?" cancelLabel="Cancel" confirmLabel="Quit" onCancel={() => undefined} onConfirm={() => undefined} />,
    );
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const quit = screen.getByRole('button', { name: 'Quit' });
    quit.focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(quit);
    unmount();
  });

  // Shift+Tab under X11 (ISO_Left_Tab) names no key; the code, or the old
  // key code alone, says Tab.
  it.each([
    ['code only', { key: 'Unidentified', code: 'Tab' }],
    ['key code only', { key: 'Unidentified', keyCode: 9 }],
  ])('keeps Shift+Tab and Tab inside when the event gives the %s', (_, tab) => {
    render(
      <ConfirmDialog title="Clean 8 items?" cancelLabel="Cancel" confirmLabel="Clean 1.0 GB" onCancel={() => undefined} onConfirm={() => undefined} />,
    );
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const clean = screen.getByRole('button', { name: 'Clean 1.0 GB' });
    expect(document.activeElement).toBe(cancel);
    const shiftTab = fireEvent.keyDown(document, { ...tab, shiftKey: true });
    expect(shiftTab).toBe(false);
    expect(document.activeElement).toBe(clean);
    fireEvent.keyDown(document, { ...tab });
    expect(document.activeElement).toBe(cancel);
    // Other keys that name nothing are left alone.
    expect(fireEvent.keyDown(document, { key: 'Unidentified', code: 'AltRight', shiftKey: true })).toBe(true);
    expect(document.activeElement).toBe(cancel);
  });

  // The view the dialogs open over: a heading, the button that opened the
  // dialog and one more control.
  function view(withHeading = true) {
    const content = document.createElement('div');
    content.className = 'content';
    content.innerHTML = `${withHeading ? '<h1>Compress instead of delete</h1>' : ''}<button id="opener">Compress 2</button><button id="other">Refresh</button>`;
    document.body.appendChild(content);
    const get = (id: string) => content.querySelector<HTMLButtonElement>(`#${id}`)!;
    return { content, opener: get('opener'), other: get('other') };
  }

  type Case = [string, boolean, (v: ReturnType<typeof view>) => void, boolean, 'opener' | 'heading' | 'other'];
  it.each<Case>([
    ['the opener can still take it', true, () => undefined, true, 'opener'],
    ['the opener was disabled by the work', true, (v) => (v.opener.disabled = true), true, 'heading'],
    ['the opener left the page', true, (v) => v.opener.remove(), true, 'heading'],
    ['nothing had it before', false, () => undefined, true, 'heading'],
    ['the view has no heading and the opener was disabled', true, (v) => (v.opener.disabled = true), false, 'other'],
  ])('gives the focus back when it closes: %s', async (_, focused, change, withHeading, expected) => {
    const v = view(withHeading);
    if (focused) v.opener.focus();
    const { unmount } = render(<ResultDialog title="Saved 1.0 GB" closeLabel="Close" onClose={() => undefined} />);
    expect(document.activeElement?.textContent).toBe('Close');
    change(v);
    unmount();
    await Promise.resolve();
    const target = { opener: v.opener, other: v.other, heading: v.content.querySelector('h1') }[expected];
    expect(document.activeElement).toBe(target);
    v.content.remove();
  });

  it('leaves the focus to a dialog that opened as this one closed', async () => {
    const v = view();
    v.opener.focus();
    const first = render(<ResultDialog title="Freed about 2.0 GB" closeLabel="Close" onClose={() => undefined} />);
    first.unmount();
    render(<ConfirmDialog title="Empty the Trash?" cancelLabel="Cancel" confirmLabel="Empty Trash" onCancel={() => undefined} onConfirm={() => undefined} />);
    await Promise.resolve();
    expect(document.activeElement?.textContent).toBe('Cancel');
    v.content.remove();
  });

  it('leaves the focus to a dialog that opened over this one before it closed', async () => {
    const v = view();
    v.opener.focus();
    const first = render(<ResultDialog title="Freed about 2.0 GB" closeLabel="Close" onClose={() => undefined} />);
    render(<ConfirmDialog title="Empty the Trash?" cancelLabel="Cancel" confirmLabel="Empty Trash" onCancel={() => undefined} onConfirm={() => undefined} />);
    expect(document.activeElement?.textContent).toBe('Cancel');
    first.unmount();
    await Promise.resolve();
    expect(document.activeElement?.textContent).toBe('Cancel');
    v.content.remove();
  });

  // A busy machine: the dialog closes before the page draws a frame.
  it('gives the focus back, and its keys work, before the page has drawn it', async () => {
    const v = view();
    v.opener.focus();
    holdFrames();
    const onClose = vi.fn();
    // Drawn outside act, which would run the work left for after the frame.
    const host = document.body.appendChild(document.createElement('div'));
    draw(<ResultDialog title="Saved 1.0 GB" closeLabel="Close" onClose={onClose} />, host);
    expect(document.activeElement?.textContent).toBe('Close');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    expect(onClose).toHaveBeenCalledTimes(1);
    draw(null, host);
    await Promise.resolve();
    expect(document.activeElement).toBe(v.opener);
    host.remove();
    v.content.remove();
  });

  // The page lays nothing out here: the body's heights are given, its
  // content and its box.
  const heights = { content: 0, box: 0 };
  function bodyHeights(content: number, box: number) {
    heights.content = content;
    heights.box = box;
    const of = (key: keyof typeof heights) =>
      function (this: Element) {
        return this.classList.contains('dialog-body') ? heights[key] : 0;
      };
    vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(of('content'));
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(of('box'));
  }

  function plan(lines: string) {
    return (
      <ConfirmDialog title="Clean 8 items?" cancelLabel="Cancel" confirmLabel="Clean 1.0 GB" onCancel={() => undefined} onConfirm={() => undefined}>
        <p>{lines}</p>
        <details>
          <summary>Details</summary>
        </details>
        <p>Commands don't use the Trash</p>
      </ConfirmDialog>
    );
  }

  function tallPlan() {
    const { rerender } = render(plan('8 items'));
    return {
      rerender,
      body: screen.getByRole('region', { name: 'Clean 8 items?' }),
      cancel: screen.getByRole('button', { name: 'Cancel' }),
      clean: screen.getByRole('button', { name: 'Clean 1.0 GB' }),
      summary: screen.getByText('Details'),
    };
  }

  describe('content taller than its box', () => {
    afterEach(() => vi.restoreAllMocks());

    it('is a stop of Tab inside the dialog, named by its title, while Cancel keeps the first focus', () => {
      bodyHeights(2000, 500);
      const { body, cancel, clean, summary } = tallPlan();
      expect(body.tabIndex).toBe(0);
      expect(body.textContent).toContain("Commands don't use the Trash");
      expect(document.activeElement).toBe(cancel);
      // The walk of Tab: the body, what it holds, then the buttons.
      const dialog = screen.getByRole('dialog');
      expect([...dialog.querySelectorAll(FOCUSABLE)]).toEqual([body, summary, cancel, clean]);
      // Round from the last button to the body, and back.
      clean.focus();
      expect(fireEvent.keyDown(document, { key: 'Tab' })).toBe(false);
      expect(document.activeElement).toBe(body);
      expect(fireEvent.keyDown(document, { key: 'Unidentified', code: 'Tab', shiftKey: true })).toBe(false);
      expect(document.activeElement).toBe(clean);
    });

    it('stops being a stop once it fits, unless it holds the focus', () => {
      bodyHeights(2000, 500);
      const { body, rerender } = tallPlan();
      body.focus();
      // The window grew: all of it fits now.
      heights.box = 2000;
      rerender(plan('8 items, drawn again'));
      expect(document.activeElement).toBe(body);
      expect(body.getAttribute('tabindex')).toBe('0');
      screen.getByRole('button', { name: 'Cancel' }).focus();
      rerender(plan('8 items, drawn once more'));
      expect(body.hasAttribute('tabindex')).toBe(false);
      expect(screen.queryByRole('region')).toBeNull();
      // And a stop again once it no longer fits.
      heights.box = 500;
      rerender(plan('8 items, in a smaller window'));
      expect(screen.getByRole('region', { name: 'Clean 8 items?' })).toBe(body);
    });

    it('scrolls by the arrows, Page Up and Down, Home and End, within its ends', () => {
      bodyHeights(2000, 500);
      const { body, summary } = tallPlan();
      body.focus();
      const steps: [Record<string, unknown>, number][] = [
        [{ key: 'ArrowDown' }, 40],
        [{ key: 'PageDown' }, 500],
        [{ key: 'ArrowUp' }, 460],
        [{ key: 'PageUp' }, 0],
        [{ key: 'ArrowUp' }, 0],
        [{ key: 'End' }, 1500],
        [{ key: 'PageDown' }, 1500],
        [{ key: 'ArrowDown' }, 1500],
        [{ key: 'Home' }, 0],
      ];
      for (const [key, top] of steps) {
        expect(fireEvent.keyDown(body, key)).toBe(false);
        expect([key, body.scrollTop]).toEqual([key, top]);
      }
      // Keys of a control inside, keys with Ctrl, and other keys are left
      // to others.
      expect(fireEvent.keyDown(summary, { key: 'End' })).toBe(true);
      expect(fireEvent.keyDown(body, { key: 'End', ctrlKey: true })).toBe(true);
      expect(fireEvent.keyDown(body, { key: 'a' })).toBe(true);
      expect(body.scrollTop).toBe(0);
    });

    it('is no stop when it fits', () => {
      bodyHeights(300, 300);
      render(
        <ConfirmDialog title="Clean 2 items?" cancelLabel="Cancel" confirmLabel="Clean 1.0 GB" onCancel={() => undefined} onConfirm={() => undefined}>
          <p>2 items</p>
        </ConfirmDialog>,
      );
      const body = screen.getByText('2 items').parentElement!;
      expect(body.classList.contains('dialog-body')).toBe(true);
      expect(body.hasAttribute('tabindex')).toBe(false);
      expect(screen.queryByRole('region')).toBeNull();
      const cancel = screen.getByRole('button', { name: 'Cancel' });
      screen.getByRole('button', { name: 'Clean 1.0 GB' }).focus();
      fireEvent.keyDown(document, { key: 'Tab' });
      expect(document.activeElement).toBe(cancel);
      // Keys scroll nothing.
      body.focus();
      expect(fireEvent.keyDown(body, { key: 'End' })).toBe(true);
    });
  });
});
