import { afterEach, describe, expect, it } from 'vitest';
import { keepFocus, returnFocus } from './focus';
import { flush } from '../testing/support';

// A page as the shell draws it: the view with its heading and a row of two
// buttons, and, when asked, a dialog open over it with its marked button.
function page(withDialog: boolean) {
  const root = document.createElement('div');
  root.innerHTML =
    '<div class="content"><h1 tabindex="-1">Ports in use</h1><ul><li id="row"><button id="stop">Stop…</button></li></ul><button id="refresh">Refresh</button></div>' +
    (withDialog
      ? '<div role="dialog" tabindex="-1"><button id="inside">Details</button><button id="cancel" data-initial-focus>Cancel</button></div>'
      : '');
  document.body.appendChild(root);
  const stop = keepFocus(root);
  const get = (css: string) => root.querySelector<HTMLElement>(css)!;
  return { root, get, stop };
}

let current: ReturnType<typeof page> | null = null;
afterEach(() => {
  current?.stop();
  current?.root.remove();
  current = null;
});

describe('keeping the focus when a change of the page takes it from what held it', () => {
  type Case = [string, boolean, string, (p: ReturnType<typeof page>) => void | Promise<void>, string | null];
  it.each<Case>([
    ['a row of the view: the view heading', false, '#stop', (p) => p.get('#row').remove(), 'h1'],
    [
      'the heading, drawn anew: the new heading',
      false,
      'h1',
      (p) => p.get('h1').replaceWith(Object.assign(document.createElement('h1'), { textContent: 'Ports in use' })),
      'h1',
    ],
    ['a button of the open dialog: its marked button', true, '#inside', (p) => p.get('#inside').remove(), '#cancel'],
    [
      'a control disabled while it held it (Refresh while it lists): the view heading',
      false,
      '#refresh',
      (p) => {
        // Disabled, the engine takes the focus from it when it next draws;
        // happy-dom only lets go of an enabled element, hence the order.
        p.get('#refresh').blur();
        (p.get('#refresh') as HTMLButtonElement).disabled = true;
      },
      'h1',
    ],
    [
      'a button of the open dialog, disabled: its marked button',
      true,
      '#inside',
      (p) => {
        p.get('#inside').blur();
        (p.get('#inside') as HTMLButtonElement).disabled = true;
      },
      '#cancel',
    ],
    [
      'a control the user had let go of (a press on an empty spot): nothing moves',
      false,
      '#stop',
      async (p) => {
        p.get('#stop').blur();
        await flush();
        p.get('#row').remove();
      },
      null,
    ],
    [
      'a control still focused while the window was in the background: the view heading',
      false,
      '#stop',
      async (p) => {
        // The window loses the focus: the element keeps it within the page.
        p.get('#stop').dispatchEvent(new FocusEvent('focusout', { bubbles: true, relatedTarget: null }));
        await flush();
        p.get('#row').remove();
      },
      'h1',
    ],
  ])('%s', async (_, withDialog, focused, change, expected) => {
    const p = (current = page(withDialog));
    p.get(focused).focus();
    await flush();
    await change(p);
    await flush();
    if (expected === null) expect(document.activeElement).toBe(document.body);
    else expect(document.activeElement).toBe(p.get(expected));
  });

  it('watches no more once stopped', async () => {
    const p = (current = page(false));
    p.get('#stop').focus();
    p.stop();
    p.get('#row').remove();
    await flush();
    expect(document.activeElement).toBe(document.body);
  });

  // Another part of the page changes in the same change as the dialog goes,
  // before it: the dialog's own give-back still decides where the focus goes.
  it('leaves the focus to the give-back of a dialog that closed', async () => {
    const p = (current = page(true));
    const opener = p.get('#refresh');
    p.get('#cancel').focus();
    await flush();
    p.get('#row').remove();
    returnFocus(opener);
    p.get('[role=dialog]').remove();
    await flush();
    expect(document.activeElement).toBe(opener);
  });
});
