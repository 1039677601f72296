// Rendering the whole page for the view tests: the app on a fake back end,
// started as the page starts, and presses that let every answer land.
import { act, fireEvent, render } from '@testing-library/preact';
import { App } from '../app/App';
import type { Shell } from '../app/shell';
import type { View } from '../lib/view';
import { appInfo, FakeBackend, flush, makeShell } from './support';

// Markup that must reach the page as text, never as elements.
export const HOSTILE = '<img src=x onerror=alert(1)>';

export async function mountApp(backend: FakeBackend): Promise<Shell> {
  if (!backend.handlers.has('app_info')) backend.on('app_info', () => appInfo());
  const { shell } = makeShell(backend);
  render(<App shell={shell} />);
  await act(async () => {
    await shell.start();
    await flush();
  });
  return shell;
}

export async function showView(shell: Shell, view: View): Promise<Shell> {
  await act(async () => {
    shell.setView(view);
    await flush();
  });
  return shell;
}

export async function press(el: Element): Promise<void> {
  await act(async () => {
    fireEvent.click(el);
    await flush();
  });
}

export async function typeInto(el: Element, value: string): Promise<void> {
  await act(async () => {
    fireEvent.input(el, { target: { value } });
    await flush();
  });
}

// A press on a busy machine, before the page draws its next frame (see
// holdFrames): it focuses the button it lands on, as a pointer press does,
// and lets the page change, outside act, which would draw.
export async function pressBeforeFrame(el: HTMLElement): Promise<void> {
  el.focus();
  el.click();
  await flush();
}

// A key pressed on a busy machine, before the page draws its next frame.
export async function keyBeforeFrame(key: string): Promise<void> {
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
  await flush();
}
