import { act, cleanup, fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cmdB, finding, fullScan, GiB, manualFinding, manualM, MiB, plan, planItem, reviewR, trashA } from '../../testing/fixtures';
import { HOSTILE, mountApp, press } from '../../testing/app';
import { appInfo, deferred, FakeBackend, flush, scanReport } from '../../testing/support';
import type { ScanReport } from '../../lib/types';

afterEach(cleanup);

const mount = mountApp;



describe('overview', () => {
  it('sums up the scan: subtitle, disk, what could be freed and the categories by size', async () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 + 5 * 60_000, toFake: ['Date'] });
    try {
      await mount(new FakeBackend().on('last_scan', () => fullScan()));
      expect(screen.getByTestId('scan-subtitle').textContent).toBe('Scanned 5 min ago · took 1.2s');
    } finally {
      vi.useRealTimers();
    }
    expect(screen.getByTestId('disk-card').textContent).toContain('60.0 GB used · 40.0 GB free of 100.0 GB');
    expect(screen.getByTestId('reclaimable').textContent).toBe('8.0 GB');
    const cards = [...screen.getByTestId('category-grid').querySelectorAll('[data-category]')];
    expect(cards.map((c) => c.getAttribute('data-category'))).toEqual(['projects', 'dev_caches']);
    expect(cards[1].textContent).toContain('Developer caches');
    expect(cards[1].textContent).toContain('4 items');
    await press(cards[0]);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Project build folders');
  });

  it('fills the disk bar as df counts its use: space kept back for the administrator is neither used nor free', async () => {
    await mount(new FakeBackend().on('last_scan', () => fullScan({ disk: { total: 100 * GiB, free: 40 * GiB, used: 20 * GiB } })));
    const card = screen.getByTestId('disk-card');
    expect(card.textContent).toContain('20.0 GB used · 40.0 GB free of 100.0 GB');
    expect(card.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow')).toBe('33');
  });

  it('shows a dash without a scan, the hero, and "Nothing worth cleaning here." for an empty scan', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo({ disk: { total: 0, free: 0, used: 0 } }));
    const shell = await mount(b);
    expect(screen.getByTestId('reclaimable').textContent).toBe('—');
    expect(screen.getByTestId('scan-hero').textContent).toContain("Find what's filling your disk");
    act(() => shell.update({ scan: scanReport() }));
    expect(screen.getByTestId('no-findings').textContent).toBe('Nothing worth cleaning here.');
  });

  it('scan progress out of order never lowers the finished count', async () => {
    const d = deferred<ScanReport>();
    const b = new FakeBackend().on('scan', () => d.promise);
    const shell = await mount(b);
    await press(screen.getByTestId('scan-button'));
    const ev = (scanner: string, state: string, done: number) =>
      act(() => b.emit('scan-progress', { scanner, state, items: 1, bytes: 2048, done, total: 3 }));
    ev('rules', 'done', 2);
    ev('nvm', 'started', 1);
    expect(screen.getByTestId('scan-progress').textContent).toContain('2 of 3 scanners');
    expect(screen.getByTestId('scan-progress').textContent).toContain('1 item · 2 KB');
    await act(async () => {
      d.resolve(fullScan());
      await flush();
    });
    expect(shell.get().progress.running).toBe(false);
  });

  // A share the scan left out because it does not answer is no scanner's
  // problem: it stands under a heading of its own, in the "~" form (from
  // the home as written, or where it really lies: the mount table names a
  // mount by that place), as text, in either language; the scanners'
  // problems stay under theirs, without the left-out line.
  it('names the mounts a scan left out under their own heading, apart from the scanners\' problems', async () => {
    const remote = `/data/home/ann/${HOSTILE}`;
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ home: '/home/ann', realHome: '/data/home/ann' }))
      .on('last_scan', () =>
        scanReport({
          errors: [`${remote}: not answering; left out`, '/home/ann/nas: not answering; left out', 'Large files: scanner failed'],
          leftOut: [remote, '/home/ann/nas'],
        }),
      );
    const shell = await mount(b);
    const leftOut = screen.getByTestId('scan-left-out');
    expect(within(leftOut).getByRole('heading').textContent).toBe('Left out: not answering');
    expect([...leftOut.querySelectorAll('li')].map((li) => li.textContent)).toEqual([`~/${HOSTILE}`, '~/nas']);
    expect(leftOut.querySelector('img')).toBeNull();
    const problems = screen.getByTestId('scan-errors');
    expect(within(problems).getByRole('heading').textContent).toBe('Some scanners had problems');
    expect([...problems.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['Large files: scanner failed']);
    act(() => shell.updateSettings({ lang: 'vi' }));
    expect(within(screen.getByTestId('scan-left-out')).getByRole('heading').textContent).toBe('Bị bỏ qua: không phản hồi');

    // Only left-out mounts: no scanners' problems to tell.
    act(() => shell.update({ scan: scanReport({ errors: ['/mnt/nas: not answering; left out'], leftOut: ['/mnt/nas'] }) }));
    expect([...screen.getByTestId('scan-left-out').querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      '/mnt/nas',
    ]);
    expect(screen.queryByTestId('scan-errors')).toBeNull();
    act(() => shell.update({ scan: scanReport() }));
    expect(screen.queryByTestId('scan-left-out')).toBeNull();
    expect(screen.queryByTestId('scan-errors')).toBeNull();
  });

  it('a new scan without the shown category goes back to the overview and clears the selection', async () => {
    const b = new FakeBackend().on('last_scan', () => fullScan()).on('scan', () => fullScan({ findings: [trashA] }));
    const shell = await mount(b);
    act(() => shell.update({ selection: new Set(['a']), view: { name: 'category', key: 'projects' } }));
    await act(async () => {
      await shell.startScan();
      await flush();
    });
    expect(shell.get().view).toEqual({ name: 'overview' });
    expect(shell.get().selection.size).toBe(0);
  });
});

describe('category view and selection bar', () => {
  async function openDevCaches(over: Partial<ScanReport> = {}) {
    const b = new FakeBackend().on('last_scan', () => fullScan(over));
    const shell = await mount(b);
    act(() => shell.setView({ name: 'category', key: 'dev_caches' }));
    return { b, shell };
  }

  it('shows rows with their commands, manual hint and Trash count, largest first', async () => {
    await openDevCaches();
    const rows = [...document.querySelectorAll('[data-finding]')];
    expect(rows.map((r) => r.getAttribute('data-finding'))).toEqual(['a', 'b', 'r', 'm']);
    expect(rows[1].textContent).toContain('up to 1.0 GB');
    expect(rows[1].querySelector('code')?.textContent).toBe('docker builder prune -f');
    expect(rows[2].textContent).toContain('3 items inside go to the Trash');
    expect(rows[3].textContent).toContain('Manual: Remove it with apt.');
    expect((rows[3].querySelector('input') as HTMLInputElement).disabled).toBe(true);
    expect(within(rows[0] as HTMLElement).getByRole('button', { name: '~/.npm' }).getAttribute('title')).toBe('Show in the file manager');
    expect(screen.getByRole('heading', { level: 1 }).nextElementSibling?.textContent).toBe('3.1 GB · 4 items');
  });

  it('select-all goes through its three states and the bar follows', async () => {
    const { shell } = await openDevCaches();
    const box = screen.getByTestId('select-all') as HTMLInputElement;
    const summary = () => screen.getByTestId('selection-summary').textContent;
    expect([box.checked, box.indeterminate, summary()]).toEqual([false, false, 'Nothing selected']);
    await press(document.querySelector('[data-finding=a] .finding-body')!);
    expect([box.checked, box.indeterminate, summary()]).toEqual([false, true, '1 selected · 2.0 GB']);
    await press(document.querySelector('[data-finding=b] input')!);
    expect(summary()).toBe('2 selected · up to 3.0 GB');
    await press(box);
    expect([box.checked, box.indeterminate]).toEqual([true, false]);
    expect([...shell.get().selection].sort()).toEqual(['a', 'b', 'r']);
    await press(box);
    expect(summary()).toBe('Nothing selected');
    // Pressing a manual row selects nothing.
    await press(document.querySelector('[data-finding=m] .finding-body')!);
    expect(shell.get().selection.size).toBe(0);
  });

  it('filters by risk and selects the safe ones here or everywhere', async () => {
    const { shell } = await openDevCaches();
    const chips = screen.getAllByRole('button', { pressed: false }).filter((b) => b.classList.contains('chip'));
    expect(chips.map((c) => c.textContent)).toEqual(['Safe 2', 'Review 1', 'Info 1']);
    await press(chips[1]);
    expect([...document.querySelectorAll('[data-finding]')].map((r) => r.getAttribute('data-finding'))).toEqual(['r']);
    await press(screen.getByTestId('select-safe-here'));
    expect([...shell.get().selection].sort()).toEqual(['a', 'b']);
    await press(screen.getByRole('button', { name: 'Clear' }));
    await press(screen.getByRole('button', { name: 'Select all safe' }));
    expect([...shell.get().selection].sort()).toEqual(['a', 'b']);
  });

  it.each([
    ['only manual findings', [manualM]],
    ['no findings', []],
  ])('with %s nothing can be selected and there is no selection bar', async (_, findings) => {
    const { shell } = await openDevCaches({ findings });
    if (findings.length > 0) {
      expect((screen.getByTestId('select-all') as HTMLInputElement).disabled).toBe(true);
      expect(screen.queryByTestId('select-safe-here')).toBeNull();
    }
    expect(screen.queryByTestId('selection-bar')).toBeNull();
    act(() => shell.setView({ name: 'overview' }));
    expect(screen.queryByTestId('selection-bar')).toBeNull();
    expect(shell.get().selection.size).toBe(0);
  });

  it('"Select all safe" and "Select safe here" pick safe findings only, never review or careful ones', async () => {
    const careful = finding({ id: 'k', risk: 'careful', size: 3 * GiB, title: { en: 'Old disk image', vi: '' } });
    const safeManual = manualFinding({ id: 's', risk: 'safe' });
    const elsewhere = finding({ id: 'o', category: 'projects', size: MiB });
    const { shell } = await openDevCaches({ findings: [trashA, cmdB, reviewR, careful, safeManual, elsewhere] });
    const chips = [...document.querySelectorAll('.chip')].map((c) => c.textContent);
    expect(chips).toEqual(['All 5', 'Safe 3', 'Review 1', 'Careful 1']);
    await press(screen.getByTestId('select-safe-here'));
    expect([...shell.get().selection].sort()).toEqual(['a', 'b']);
    await press(screen.getByRole('button', { name: 'Clear' }));
    await press(screen.getByRole('button', { name: 'Select all safe' }));
    expect([...shell.get().selection].sort()).toEqual(['a', 'b', 'o']);
    expect(screen.getByTestId('selection-summary').textContent).toBe('3 selected · up to 3.0 GB');
  });

  it('opening a view puts the focus on its heading, unless a dialog holds it', async () => {
    const { shell } = await openDevCaches();
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1, name: 'Developer caches' }));
    act(() => shell.update({ cleanPlan: plan({ items: [planItem(trashA)], total: 2 * GiB, trashTotal: 2 * GiB }) }));
    const cancel = within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' });
    expect(document.activeElement).toBe(cancel);
    act(() => shell.setView({ name: 'overview' }));
    expect(document.activeElement).toBe(cancel);
  });

  it('the rows are one stop of the Tab order, walked with the arrow keys', async () => {
    await openDevCaches();
    const control = (id: string, css: string) => document.querySelector(`[data-finding=${id}] ${css}`) as HTMLElement;
    const inTabOrder = () =>
      [...document.querySelectorAll<HTMLElement>('.finding-list input:not([disabled]), .finding-list button')]
        .filter((e) => e.tabIndex === 0)
        .map((e) => `${e.closest('[data-finding]')!.getAttribute('data-finding')}:${e.tagName.toLowerCase()}`);
    const key = (k: string) => act(() => void fireEvent.keyDown(document.activeElement!, { key: k }));
    // Rows a, b (a command, no path), r, m (manual: its box is disabled).
    expect(inTabOrder()).toEqual(['a:input', 'a:button']);
    control('a', '.path-btn').focus();
    key('ArrowDown');
    expect(document.activeElement).toBe(control('b', 'input'));
    expect(inTabOrder()).toEqual(['b:input']);
    key('End');
    expect(document.activeElement).toBe(control('m', '.path-btn'));
    key('ArrowDown');
    expect(document.activeElement).toBe(control('m', '.path-btn'));
    key('Home');
    expect(document.activeElement).toBe(control('a', 'input'));
    key('ArrowUp');
    expect(document.activeElement).toBe(control('a', 'input'));
    // Reaching a row another way makes it the row Tab comes back to.
    act(() => control('r', '.path-btn').focus());
    expect(inTabOrder()).toEqual(['r:input', 'r:button']);
  });

  it('a reveal failure shows its text in the banner', async () => {
    const { b } = await openDevCaches();
    b.on('reveal', () => {
      throw 'not found';
    });
    await press(within(document.querySelector('[data-finding=a]') as HTMLElement).getByRole('button', { name: '~/.npm' }));
    expect(screen.getByTestId('error-banner').textContent).toBe('not found');
    expect(b.calls.find((c) => c.cmd === 'reveal')?.args).toEqual({ path: '/home/ann/.npm' });
  });
});
