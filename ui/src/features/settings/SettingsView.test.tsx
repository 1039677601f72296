import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../../app/App';
import { SETTINGS_KEY } from '../../lib/settings';
import { appInfo, deferred, FakeBackend, flush, makeShell, memoryStorage } from '../../testing/support';
import type { AnalyticsState } from '../../lib/types';

afterEach(cleanup);

async function openSettings(b: FakeBackend, stored?: object) {
  const storage = memoryStorage(stored ? { [SETTINGS_KEY]: JSON.stringify(stored) } : {});
  const { shell } = makeShell(b, { storage });
  render(<App shell={shell} />);
  await act(async () => {
    await shell.start();
    shell.setView({ name: 'settings' });
    await flush();
  });
  const saved = () => JSON.parse(storage.data.get(SETTINGS_KEY)!);
  return { shell, saved };
}

describe('settings view', () => {
  it('has its six cards', async () => {
    await openSettings(new FakeBackend().on('app_info', () => appInfo()).on('analytics_state', () => ({ available: true, enabled: true })));
    for (const id of ['language-card', 'ai-card', 'analytics-card', 'numbers-card', 'roots-card', 'safety-card'])
      expect(screen.getByTestId(id)).toBeTruthy();
    expect(screen.getByTestId('safety-card').textContent).toContain('Version 0.5.0');
    expect(screen.getByText('Changes apply to the next scan.')).toBeTruthy();
  });

  it.each([
    ['0', 1],
    ['99999', 3650],
    ['2.6', 3],
    ['', 90],
    ['seven', 90],
  ])('the days field commits %j as %s on leaving it', async (typed, expected) => {
    const { shell, saved } = await openSettings(new FakeBackend().on('app_info', () => appInfo()), { days: 90 });
    const field = screen.getByLabelText('Unused after') as HTMLInputElement;
    fireEvent.input(field, { target: { value: typed } });
    fireEvent.blur(field);
    expect(field.value).toBe(String(expected));
    expect(shell.get().settings.days).toBe(expected);
    expect(saved().days).toBe(expected);
  });

  it('commits on Enter, and blank text keeps the previous value', async () => {
    const { shell } = await openSettings(new FakeBackend().on('app_info', () => appInfo()), { minMb: 250 });
    const field = screen.getByLabelText('Minimum size') as HTMLInputElement;
    fireEvent.input(field, { target: { value: '  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(field.value).toBe('250');
    fireEvent.input(field, { target: { value: '0' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(shell.get().settings.minMb).toBe(1);
  });

  it('names the system language in the "System" choice', async () => {
    await openSettings(new FakeBackend().on('app_info', () => appInfo({ locale: 'vi_VN' })), { lang: 'en' });
    expect(screen.getByRole('button', { name: 'System (Tiếng Việt)' }).getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByRole('button', { name: 'English' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('shows the default folders, stores an empty list after removing the last, and resets to defaults', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell, saved } = await openSettings(b);
    const card = screen.getByTestId('roots-card');
    expect(within(card).getByText('~/Projects')).toBeTruthy();
    expect(within(card).queryByText('Use defaults')).toBeNull();
    fireEvent.click(within(card).getByRole('button', { name: 'Remove' }));
    expect(saved().roots).toEqual([]);
    expect(within(card).getByText('No project folders. Defaults will be used.')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Use defaults' }));
    expect(saved().roots).toBeNull();
    // The next scan sends the empty list when the setting is an empty list.
    act(() => shell.updateSettings({ roots: [] }));
    b.on('scan', () => new Promise(() => undefined));
    void shell.startScan();
    expect(b.calls.find((c) => c.cmd === 'scan')!.args.options).toMatchObject({ roots: [] });
  });

  it('adds a checked folder as typed, once, and rejects one that is not a folder', async () => {
    const b = new FakeBackend()
      .on('app_info', () => appInfo())
      .on('check_root', (a) => (String(a.path) === '~/code' ? '/home/ann/code' : null));
    const { saved } = await openSettings(b, { roots: ['~/src'] });
    const input = screen.getByPlaceholderText('~/Projects') as HTMLInputElement;
    const add = screen.getByRole('button', { name: 'Add' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.input(input, { target: { value: '  ~/nope ' } });
    await act(async () => {
      fireEvent.keyDown(input, { key: 'Enter' });
      await flush();
    });
    expect(screen.getByText('Not a folder: ~/nope')).toBeTruthy();
    for (let i = 0; i < 2; i++) {
      fireEvent.input(input, { target: { value: ' ~/code ' } });
      await act(async () => {
        fireEvent.click(add);
        await flush();
      });
    }
    expect(b.calls.filter((c) => c.cmd === 'check_root').map((c) => c.args.path)).toEqual(['~/nope', '~/code', '~/code']);
    expect(saved().roots).toEqual(['~/src', '~/code']);
    expect(input.value).toBe('');
    expect(screen.queryByText(/Not a folder/)).toBeNull();
  });

  it('adding a folder to the defaults keeps them', async () => {
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ defaults: { days: 90, minMb: 100, largeMb: 500, roots: ['~/Projects', '~/code'], only: [] } }))
      .on('check_root', () => '/home/ann/work');
    const { shell, saved } = await openSettings(b);
    fireEvent.input(screen.getByPlaceholderText('~/Projects'), { target: { value: '~/work' } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Add' }));
      await flush();
    });
    expect(saved().roots).toEqual(['~/Projects', '~/code', '~/work']);
    const card = screen.getByTestId('roots-card');
    expect([...card.querySelectorAll('.roots .path')].map((e) => e.textContent)).toEqual(['~/Projects', '~/code', '~/work']);
    b.on('scan', () => new Promise(() => undefined));
    void shell.startScan();
    expect(b.calls.find((c) => c.cmd === 'scan')!.args.options).toMatchObject({ roots: ['~/Projects', '~/code', '~/work'] });
  });

  it.each([
    ['no default folder in this home', null, [], 'No project folders in the usual places (~/Projects, ~/code, ~/src, …). Add yours below.'],
    ['an emptied list', [], ['~/Projects'], 'No project folders. Defaults will be used.'],
  ])('an empty list says so: %s', async (_, roots, defaults, note) => {
    const b = new FakeBackend().on('app_info', () => appInfo({ defaults: { days: 90, minMb: 100, largeMb: 500, roots: defaults, only: [] } }));
    await openSettings(b, { roots });
    expect(screen.getByTestId('roots-card').querySelector('.roots')).toBeNull();
    expect(screen.getByTestId('roots-empty').textContent).toBe(note);
  });

  it('a number field holding text that is no number commits the default', async () => {
    const { shell } = await openSettings(new FakeBackend().on('app_info', () => appInfo()), { minMb: 250 });
    const field = screen.getByLabelText('Minimum size') as HTMLInputElement;
    // What the window's number input hands over for "abc": an empty value
    // and a validity state that says the text could not be read.
    Object.defineProperty(field, 'validity', { value: { badInput: true }, configurable: true });
    fireEvent.input(field, { target: { value: '' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(field.value).toBe('100');
    expect(shell.get().settings.minMb).toBe(100);
  });

  it('shows the analytics card once its state answers, and a failed switch changes nothing', async () => {
    const state = deferred<AnalyticsState>();
    const b = new FakeBackend()
      .on('app_info', () => appInfo())
      .on('analytics_state', () => state.promise)
      .on('analytics_set', (a) => (a.enabled ? Promise.reject('store failed') : { available: false, enabled: false }));
    await openSettings(b);
    expect(screen.queryByTestId('analytics-card')).toBeNull();
    await act(async () => {
      state.resolve({ available: false, enabled: true });
      await flush();
    });
    const card = screen.getByTestId('analytics-card');
    expect(within(card).getByText('This build does not send anything (developer build).')).toBeTruthy();
    expect(within(card).getByRole('button', { name: 'On' }).getAttribute('aria-pressed')).toBe('true');
    await act(async () => {
      fireEvent.click(within(card).getByRole('button', { name: 'Off' }));
      await flush();
    });
    expect(within(card).getByRole('button', { name: 'Off' }).getAttribute('aria-pressed')).toBe('true');
    await act(async () => {
      fireEvent.click(within(card).getByRole('button', { name: 'On' }));
      await flush();
    });
    expect(within(card).getByRole('button', { name: 'Off' }).getAttribute('aria-pressed')).toBe('true');
    expect(b.calls.filter((c) => c.cmd === 'analytics_set').map((c) => c.args)).toEqual([{ enabled: false }, { enabled: true }]);
  });

  it('switches the theme attribute from the Appearance choice', async () => {
    await openSettings(new FakeBackend().on('app_info', () => appInfo()));
    fireEvent.click(screen.getByRole('button', { name: 'Dark' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    fireEvent.click(screen.getByRole('button', { name: 'System' }));
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });
});
