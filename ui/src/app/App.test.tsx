import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { SETTINGS_KEY } from '../lib/settings';
import { appInfo, deferred, FakeBackend, flush, makeShell, memoryStorage, scanReport } from '../testing/support';
import type { Finding } from '../lib/types';

afterEach(cleanup);

const HOSTILE = '<img src=x onerror=alert(1)>';

function finding(over: Partial<Finding>): Finding {
  return {
    id: 'f1',
    scanner: 'rules',
    category: 'dev_caches',
    title: { en: 'npm cache', vi: '' },
    size: 2 * 1024 ** 3,
    risk: 'safe',
    note: { en: '', vi: '' },
    path: '/home/ann/.npm',
    lastUsed: null,
    action: { type: 'trash', paths: ['/home/ann/.npm'] },
    ...over,
  };
}

async function mount(backend: FakeBackend, storage = memoryStorage(), reloaded = false) {
  const { shell } = makeShell(backend, { storage, reloaded });
  render(<App shell={shell} />);
  await act(async () => {
    await shell.start();
    await flush();
  });
  return shell;
}

describe('sidebar', () => {
  it('lists the views, the categories by size and the Trash size; choosing one highlights it', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo()).on('last_scan', () =>
      scanReport({
        findings: [
          finding({ id: 'a', category: 'projects', size: 100 }),
          finding({ id: 'b', category: 'dev_caches', size: 300 }),
          finding({ id: 'c', category: 'mystery', size: 200 }),
        ],
      }),
    );
    const shell = await mount(b);
    const nav = screen.getByRole('navigation');
    const labels = within(nav)
      .getAllByRole('button')
      .map((el) => el.querySelector('.nav-label')?.textContent ?? el.textContent);
    expect(labels).toEqual([
      'Overview',
      'Health',
      'Uninstall',
      'Compress',
      'Ports',
      'Trash',
      'Developer caches',
      'mystery',
      'Project build folders',
      'Settings',
      'EN',
      'VI',
    ]);
    expect(screen.queryByTestId('trash-size')).toBeNull();
    expect(screen.queryByTestId('health-dot')).toBeNull();
    act(() =>
      shell.update({
        trashListing: {
          items: [],
          total: 1536,
          count: 1,
          access: 'full',
          canDeleteItems: true,
          canRestore: true,
          sizesPartial: false,
          error: null,
          notes: [],
        },
      }),
    );
    expect(screen.getByTestId('trash-size').textContent).toBe('2 KB');
    const navBox = within(screen.getByRole('navigation'));
    fireEvent.click(navBox.getByRole('button', { name: /Developer caches/ }));
    expect(navBox.getByRole('button', { name: /Developer caches/ }).getAttribute('aria-current')).toBe('page');
    expect(shell.get().view).toEqual({ name: 'category', key: 'dev_caches' });
  });

  it.each([
    ['critical', true],
    ['warning', true],
    ['info', false],
    ['ok', false],
  ] as const)('shows the Health dot when the first finding is %s: %s', async (severity, shown) => {
    const shell = await mount(new FakeBackend().on('app_info', () => appInfo()));
    const health = {
      facts: {} as never,
      findings: [
        { id: 'memory', severity, title: { en: '', vi: '' }, evidence: { en: '', vi: '' }, suggestion: { en: '', vi: '' }, apps: [], action: null },
        { id: 'cpu-hog', severity: 'critical' as const, title: { en: '', vi: '' }, evidence: { en: '', vi: '' }, suggestion: { en: '', vi: '' }, apps: [], action: null },
      ],
    };
    act(() => shell.update({ healthReport: health }));
    expect(screen.queryByTestId('health-dot') !== null).toBe(shown);
  });

  it('switches every text with the EN and VI buttons', async () => {
    const storage = memoryStorage();
    const shell = await mount(new FakeBackend().on('app_info', () => appInfo()), storage);
    act(() => shell.setView({ name: 'settings' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
    expect(screen.getByRole('button', { name: 'EN' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'VI' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Cài đặt');
    expect(screen.getByRole('button', { name: /Tổng quan/ })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Thùng rác/ })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'VI' }).getAttribute('aria-pressed')).toBe('true');
    expect(JSON.parse(storage.data.get(SETTINGS_KEY)!).lang).toBe('vi');
    // No English text of the dictionary is left on the page.
    expect(document.body.textContent).not.toMatch(/Overview|Settings|Changes apply|How Clarn keeps you safe/);
  });
});

describe('overview head', () => {
  it('disables Scan until app_info answers, then scans and shows progress and Cancel', async () => {
    const info = deferred<ReturnType<typeof appInfo>>();
    const answer = deferred<ReturnType<typeof scanReport>>();
    const b = new FakeBackend().on('app_info', () => info.promise).on('scan', () => answer.promise);
    const { shell } = makeShell(b);
    render(<App shell={shell} />);
    void shell.start();
    await act(flush);
    expect((screen.getByTestId('scan-button') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      info.resolve(appInfo());
      await flush();
    });
    fireEvent.click(screen.getByTestId('scan-button'));
    await act(flush);
    expect(screen.getByTestId('scan-progress').textContent).toContain('0 of 3 scanners');
    act(() => b.emit('scan-progress', { scanner: 'rules', state: 'done', items: 1, bytes: 1024, done: 1, total: 3 }));
    expect(screen.getByTestId('scan-progress').textContent).toContain('1 of 3 scanners');
    expect(screen.getByTestId('scan-progress').textContent).toContain('1 item · 1 KB');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(b.count('cancel_scan')).toBe(1);
    await act(async () => {
      answer.resolve(scanReport());
      await flush();
    });
    expect(screen.getByTestId('scan-button').textContent).toBe('Scan again');
  });
});

describe('banners', () => {
  it('shows the demo banner only with the demonstration back end', async () => {
    await mount(new FakeBackend(true).on('app_info', () => appInfo()));
    expect(screen.getByTestId('demo-banner').textContent).toContain('Browser preview with demo data');
    cleanup();
    await mount(new FakeBackend(false).on('app_info', () => appInfo()));
    expect(screen.queryByTestId('demo-banner')).toBeNull();
  });

  it('shows an error and clears it with Close', async () => {
    const shell = await mount(new FakeBackend().on('app_info', () => appInfo()));
    act(() => shell.showError('not found'));
    expect(screen.getByTestId('error-banner').textContent).toBe('not found');
    fireEvent.click(within(screen.getByTestId('error-banner')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('error-banner')).toBeNull();
  });

  it('says once, in the language chosen, that the view was reloaded, until closed', async () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ lang: 'vi' }) });
    const shell = await mount(new FakeBackend().on('app_info', () => appInfo()), storage, true);
    expect(screen.getAllByTestId('reload-notice')).toHaveLength(1);
    expect(screen.getByTestId('reload-notice').textContent).toBe(
      'Giao diện bị dừng bất ngờ và đã được tải lại. Công việc đang chạy vẫn tiếp tục.',
    );
    act(() => shell.updateSettings({ lang: 'en' }));
    expect(screen.getByTestId('reload-notice').textContent).toBe(
      'The view stopped unexpectedly and was reloaded. Work in progress went on.',
    );
    fireEvent.click(within(screen.getByTestId('reload-notice')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('reload-notice')).toBeNull();
    act(() => shell.setView({ name: 'settings' }));
    act(() => shell.setView({ name: 'overview' }));
    expect(screen.queryByTestId('reload-notice')).toBeNull();
    cleanup();
    await mount(new FakeBackend().on('app_info', () => appInfo()));
    expect(screen.queryByTestId('reload-notice')).toBeNull();
  });
});

describe('hostile names', () => {
  it('show as text and run nothing', async () => {
    const alert = vi.fn();
    (window as unknown as { alert: unknown }).alert = alert;
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ defaults: { days: 90, minMb: 100, largeMb: 500, roots: [HOSTILE], only: [] } }))
      .on('last_scan', () => scanReport({ findings: [finding({ category: HOSTILE })], errors: [HOSTILE] }))
      .on('check_root', () => null);
    const shell = await mount(b);
    act(() => shell.showError(`not found: ${HOSTILE}`));
    expect(screen.getByTestId('error-banner').textContent).toBe(`not found: ${HOSTILE}`);
    expect(
      within(screen.getByRole('navigation')).getByRole('button', { name: new RegExp(HOSTILE.replace(/[()]/g, '\\$&')) }),
    ).toBeTruthy();
    expect(screen.getByText(HOSTILE, { selector: 'li' })).toBeTruthy();
    act(() => shell.setView({ name: 'settings' }));
    expect(screen.getByText(HOSTILE, { selector: '.path' })).toBeTruthy();
    const input = screen.getByPlaceholderText('~/Projects');
    fireEvent.input(input, { target: { value: HOSTILE } });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Add' }));
      await flush();
    });
    expect(screen.getByText(`Not a folder: ${HOSTILE}`)).toBeTruthy();
    expect(document.querySelectorAll('img:not(.brand-icon)')).toHaveLength(0);
    await flush();
    expect(alert).not.toHaveBeenCalled();
  });
});
