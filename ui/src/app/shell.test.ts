import { afterEach, describe, expect, it, vi } from 'vitest';
import { createApi } from '../lib/api';
import { createTracker } from '../lib/analytics';
import { SETTINGS_KEY } from '../lib/settings';
import { Shell } from './shell';
import { appInfo, deferred, FakeBackend, flush, makeShell, memoryStorage, scanReport } from '../testing/support';
import type { ScanReport } from '../lib/types';

const finding = (id: string, category: string) => ({
  id,
  scanner: 'rules',
  category,
  title: { en: id, vi: '' },
  size: 10,
  risk: 'safe' as const,
  note: { en: '', vi: '' },
  path: null,
  lastUsed: null,
  action: { type: 'trash' as const, paths: [] },
});

afterEach(() => {
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-os');
});

describe('start-up', () => {
  it('keeps app_info and the stored scan, writes the settings back and sends app_open and page_view', async () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: '{nonsense' });
    const stored = scanReport();
    const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () => stored);
    const { shell } = makeShell(b, { storage });
    await shell.start();
    await flush();
    expect(shell.get().info?.version).toBe('0.5.0');
    expect(shell.get().scan).toBe(stored);
    expect(JSON.parse(storage.data.get(SETTINGS_KEY)!)).toMatchObject({ lang: 'auto', days: 90 });
    expect(b.tracked().slice(0, 2)).toEqual([
      { name: 'app_open', params: null },
      { name: 'page_view', params: { page_title: 'overview', page_location: 'app://clarn/overview' } },
    ]);
    for (const e of ['scan-progress', 'clean-progress', 'uninstall-progress', 'uninstall-size'])
      expect(b.listenerCount(e)).toBe(1);
  });

  it('shows a failing app_info in the banner and ignores a failing last_scan', async () => {
    const b = new FakeBackend()
      .on('app_info', () => Promise.reject('no window state'))
      .on('last_scan', () => Promise.reject('boom'));
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    expect(shell.get().error).toBe('no window state');
    expect(shell.get().info).toBeNull();
  });

  it('starts one scan with autoscan, once per page life, with the settings as options', async () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ days: 30, roots: null }) });
    const b = new FakeBackend().on('app_info', () => appInfo({ autoscan: true })).on('scan', () => scanReport());
    const { shell } = makeShell(b, { storage });
    await shell.start();
    await shell.start();
    await flush();
    expect(b.count('scan')).toBe(1);
    expect(b.calls.find((c) => c.cmd === 'scan')!.args).toEqual({
      options: { days: 30, minMb: 100, largeMb: 500, roots: [], only: [] },
    });
    // app_info keeps answering autoscan true for the whole run.
    await shell.startScan();
    expect(b.count('scan')).toBe(2);
  });

  it('does not start a scan without autoscan', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    expect(b.count('scan')).toBe(0);
  });

  it('does not let a late stored scan replace a fresh one', async () => {
    const last = deferred<ScanReport | null>();
    const fresh = scanReport({ durationMs: 1 });
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ autoscan: true }))
      .on('last_scan', () => last.promise)
      .on('scan', () => fresh);
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    last.resolve(scanReport({ durationMs: 2 }));
    await flush();
    expect(shell.get().scan).toBe(fresh);
  });
});

describe('scan', () => {
  async function started(scanAnswer: () => unknown) {
    const b = new FakeBackend().on('app_info', () => appInfo()).on('scan', scanAnswer);
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    return { b, shell };
  }

  it('does nothing before app_info has answered', async () => {
    const b = new FakeBackend();
    const { shell } = makeShell(b);
    await shell.startScan();
    expect(b.count('scan')).toBe(0);
  });

  it('follows progress, never lowering the finished count, and ignores a second start while running', async () => {
    const answer = deferred<ScanReport>();
    const { b, shell } = await started(() => answer.promise);
    const run = shell.startScan();
    void shell.startScan();
    expect(b.count('scan')).toBe(1);
    expect(shell.get().progress).toEqual({ running: true, done: 0, total: 3, entries: {} });
    const p = (scanner: string, state: string, done: number) => ({ scanner, state, items: 1, bytes: 5, done, total: 3 });
    b.emit('scan-progress', p('nvm', 'done', 2));
    b.emit('scan-progress', p('rules', 'done', 1));
    b.emit('scan-progress', p('projects', 'started', 2));
    expect(shell.get().progress.done).toBe(2);
    expect(Object.keys(shell.get().progress.entries).sort()).toEqual(['nvm', 'projects', 'rules']);
    answer.resolve(scanReport());
    await run;
    expect(shell.get().progress.running).toBe(false);
    expect(shell.get().progress.done).toBe(2);
  });

  it('clears the selection and leaves a category the new scan no longer has', async () => {
    const { shell } = await started(() => scanReport({ findings: [finding('a', 'dev_caches')] }));
    shell.update({ selection: new Set(['x']) });
    shell.setView({ name: 'category', key: 'projects' });
    await shell.startScan();
    expect(shell.get().selection.size).toBe(0);
    expect(shell.get().view).toEqual({ name: 'overview' });
  });

  it('stays on a category the new scan still has', async () => {
    const { shell } = await started(() => scanReport({ findings: [finding('a', 'projects')] }));
    shell.setView({ name: 'category', key: 'projects' });
    await shell.startScan();
    expect(shell.get().view).toEqual({ name: 'category', key: 'projects' });
  });

  it('sends scan_start and scan_complete', async () => {
    const { b, shell } = await started(() => scanReport());
    await shell.startScan();
    expect(b.tracked().map((e) => e.name)).toEqual(expect.arrayContaining(['scan_start', 'scan_complete']));
    expect(b.tracked().map((e) => e.name)).not.toContain('scan_cancel');
  });
});

describe('a page the window reloaded after its renderer ended', () => {
  const p = (scanner: string, state: string, done: number, total = 3) => ({ scanner, state, items: 1, bytes: 5, done, total });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('says so once, until closed, and starts no second scan for --scan', async () => {
    for (const reloaded of [false, true]) {
      const b = new FakeBackend().on('app_info', () => appInfo({ autoscan: true })).on('scan', () => scanReport());
      const { shell } = makeShell(b, { reloaded });
      await shell.start();
      await flush();
      expect(shell.get().reloadNotice).toBe(reloaded);
      expect(b.count('scan')).toBe(reloaded ? 0 : 1);
      shell.dismissReloadNotice();
      expect(shell.get().reloadNotice).toBe(false);
    }
  });

  it('shows the progress of the scan the page before it started, then its result', async () => {
    vi.useFakeTimers();
    const old = scanReport({ scannedAt: 1_700_000_000 });
    const fresh = scanReport({ scannedAt: 1_700_000_500, findings: [finding('a', 'projects')] });
    let stored = old;
    const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () => stored);
    const { shell } = makeShell(b, { reloaded: true });
    await shell.start();
    await flush();
    expect(shell.get().scan).toBe(old);
    // The window hands the latest event first: two of three scanners ended.
    b.emit('scan-progress', p('nvm', 'done', 2));
    expect(shell.get().progress).toMatchObject({ running: true, done: 2, total: 3 });
    b.emit('scan-progress', p('projects', 'done', 3));
    await flush();
    // The report is stored a moment after the last scanner ended.
    await vi.advanceTimersByTimeAsync(400);
    expect(shell.get().progress.running).toBe(true);
    expect(shell.get().scan).toBe(old);
    stored = fresh;
    await vi.advanceTimersByTimeAsync(2000);
    expect(shell.get().scan?.scannedAt).toBe(fresh.scannedAt);
    expect(shell.get().progress.running).toBe(false);
    // Its own scans go on as usual.
    b.on('scan', () => scanReport({ scannedAt: 1_700_000_900 }));
    await shell.startScan();
    expect(shell.get().scan?.scannedAt).toBe(1_700_000_900);
  });

  it('stops following a scan the user cancelled, keeping the scan it had', async () => {
    vi.useFakeTimers();
    const old = scanReport();
    const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () => old);
    const { shell } = makeShell(b, { reloaded: true });
    await shell.start();
    b.emit('scan-progress', p('nvm', 'started', 0));
    expect(shell.get().progress.running).toBe(true);
    shell.cancelScan();
    b.emit('scan-progress', p('nvm', 'done', 3));
    await flush();
    await vi.advanceTimersByTimeAsync(100);
    expect(shell.get().progress.running).toBe(false);
    expect(shell.get().scan).toBe(old);
    expect(b.count('cancel_scan')).toBe(1);
  });

  it('follows nothing for the last event of a scan that had ended, or on a page not reloaded', async () => {
    for (const [reloaded, event] of [
      [true, p('nvm', 'done', 3)],
      [false, p('nvm', 'done', 1)],
    ] as const) {
      const b = new FakeBackend().on('app_info', () => appInfo());
      const { shell } = makeShell(b, { reloaded });
      await shell.start();
      await flush();
      const before = b.count('last_scan');
      b.emit('scan-progress', event);
      await flush();
      expect(shell.get().progress.running).toBe(false);
      expect(b.count('last_scan')).toBe(before);
    }
  });
});

describe('error banner', () => {
  it('shows the latest error unchanged, and Close clears it', () => {
    const { shell } = makeShell(new FakeBackend());
    shell.showError('not found');
    shell.showError(new Error('Error during a `trash` operation: denied'));
    expect(shell.get().error).toBe('Error during a `trash` operation: denied');
    shell.clearError();
    expect(shell.get().error).toBeNull();
  });

  it('is cleared when a scan starts, and a scan answered "cancelled" is no error', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo()).on('scan', () => Promise.reject('cancelled'));
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    shell.showError('reveal failed');
    await shell.startScan();
    expect(shell.get().error).toBeNull();
    expect(b.tracked().map((e) => e.name)).toContain('scan_cancel');
    expect(b.tracked().map((e) => e.name)).not.toContain('scan_complete');
  });

  it('shows any other scan rejection', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo()).on('scan', () => Promise.reject('busy'));
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    await shell.startScan();
    expect(shell.get().error).toBe('busy');
    expect(shell.get().progress.running).toBe(false);
  });
});

describe('language and theme', () => {
  it.each([
    ['auto', 'vi-VN', 'vi'],
    ['auto', 'en-US', 'en'],
    ['en', 'vi-VN', 'en'],
  ])('lang %s with system locale %s gives %s', async (lang, locale, expected) => {
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ lang }) });
    const b = new FakeBackend().on('app_info', () => appInfo({ locale }));
    const { shell } = makeShell(b, { storage, navigatorLanguage: 'fr' });
    await shell.start();
    await flush();
    expect(shell.lang).toBe(expected);
    expect(document.documentElement.getAttribute('lang')).toBe(expected);
  });

  it('uses the webview language until app_info answers, and counts os as macos', () => {
    const { shell } = makeShell(new FakeBackend(), { navigatorLanguage: 'vi' });
    expect(shell.lang).toBe('vi');
    expect(shell.os).toBe('macos');
    expect(shell.t('revealTip')).toBe('Hiện trong Finder');
  });

  it('sets and removes the theme attribute and follows os', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b);
    await shell.start();
    await flush();
    const root = document.documentElement;
    expect(root.hasAttribute('data-theme')).toBe(false);
    expect(root.getAttribute('data-os')).toBe('linux');
    shell.updateSettings({ theme: 'dark' });
    expect(root.getAttribute('data-theme')).toBe('dark');
    shell.updateSettings({ theme: 'light' });
    expect(root.getAttribute('data-theme')).toBe('light');
    shell.updateSettings({ theme: 'system' });
    expect(root.hasAttribute('data-theme')).toBe(false);
  });

  it('stores every change whole and reports a language change once', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell, storage } = makeShell(b);
    await shell.start();
    shell.updateSettings({ lang: 'vi' });
    shell.updateSettings({ lang: 'vi' });
    shell.updateSettings({ days: 0 });
    const stored = JSON.parse((storage as ReturnType<typeof memoryStorage>).data.get(SETTINGS_KEY)!);
    expect(stored).toEqual({ lang: 'vi', theme: 'system', days: 1, minMb: 100, largeMb: 500, roots: null, aiSummary: 'auto' });
    expect(b.tracked().filter((e) => e.name === 'language_change')).toEqual([
      { name: 'language_change', params: { lang: 'vi' } },
    ]);
  });
});

describe('views', () => {
  it('send page_view on a change, category_open for a category, nothing for the same view', () => {
    const b = new FakeBackend();
    const { shell } = makeShell(b);
    shell.setView({ name: 'trash' });
    shell.setView({ name: 'trash' });
    shell.setView({ name: 'category', key: 'dev_caches' });
    expect(b.tracked()).toEqual([
      { name: 'page_view', params: { page_title: 'trash', page_location: 'app://clarn/trash' } },
      { name: 'page_view', params: { page_title: 'category/dev_caches', page_location: 'app://clarn/category/dev_caches' } },
      { name: 'category_open', params: { category: 'dev_caches' } },
    ]);
  });
});

describe('usage events', () => {
  it('are never sent by the demonstration back end', async () => {
    const b = new FakeBackend(true).on('app_info', () => appInfo({ autoscan: true })).on('scan', () => scanReport());
    const { shell } = makeShell(b, { withWindow: true });
    await shell.start();
    await flush();
    shell.setView({ name: 'settings' });
    shell.updateSettings({ lang: 'vi' });
    window.dispatchEvent(new ErrorEvent('error', { message: 'boom' }));
    shell.stop();
    expect(b.count('scan')).toBe(1);
    expect(b.count('analytics_track')).toBe(0);
  });

  it('report uncaught errors and unhandled rejections as app_error', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const { shell } = makeShell(b, { withWindow: true });
    await shell.start();
    window.dispatchEvent(new ErrorEvent('error', { message: 'x is not a function' }));
    const ev = new Event('unhandledrejection') as Event & { reason: unknown };
    ev.reason = 'y'.repeat(200);
    window.dispatchEvent(ev);
    shell.stop();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after stop' }));
    const errors = b.tracked().filter((e) => e.name === 'app_error');
    expect(errors).toEqual([
      { name: 'app_error', params: { description: 'ui x is not a function', fatal: 0 } },
      { name: 'app_error', params: { description: `ui promise ${'y'.repeat(80)}`, fatal: 0 } },
    ]);
  });

  it('ignore a failing analytics_track', async () => {
    const b = new FakeBackend().on('analytics_track', () => Promise.reject('down'));
    const tracker = createTracker(createApi(b));
    expect(() => tracker.track('app_open')).not.toThrow();
    await flush();
  });

  it('go through the window bridge when it is present', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo());
    const shell = new Shell(createApi(b), createTracker(createApi(b)), {
      storage: null,
      window: null,
      document: null,
      navigatorLanguage: 'en',
    });
    await shell.start();
    expect(b.tracked()[0]).toEqual({ name: 'app_open', params: null });
  });
});
