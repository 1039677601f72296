import { act, cleanup, fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cmdFinding, entry, finding, GiB, listing, manualFinding, MiB, plan, planItem, report } from '../testing/fixtures';
import { HOSTILE, mountApp, press } from '../testing/app';
import { appInfo, deferred, FakeBackend, flush, scanReport } from '../testing/support';
import type { CleanOutcome, ScanReport, TrashOutcome } from '../types';

afterEach(cleanup);

const mount = mountApp;

async function enterTrash(shell: Awaited<ReturnType<typeof mount>>) {
  act(() => shell.setView({ name: 'trash' }));
  await act(async () => {
    await flush();
  });
}


const trashA = finding({ id: 'a', size: 2 * GiB, path: '/home/ann/.npm' });
const cmdB = cmdFinding({ id: 'b', size: GiB });
const manualM = manualFinding({ id: 'm', size: 10 * MiB });
const reviewR = finding({
  id: 'r',
  risk: 'review',
  size: 50 * MiB,
  title: { en: 'Old yarn cache', vi: '' },
  action: { type: 'trash', paths: ['/home/ann/.yarn/a', '/home/ann/.yarn/b', '/home/ann/.yarn/c'] },
});
const project = finding({ id: 'p', category: 'projects', size: 5 * GiB, risk: 'review' });

function fullScan(over: Partial<ScanReport> = {}) {
  return scanReport({
    findings: [trashA, cmdB, manualM, reviewR, project],
    totals: { safe: 3 * GiB, review: 5 * GiB + 50 * MiB, careful: 0, info: 10 * MiB, reclaimable: 8 * GiB },
    disk: { total: 100 * GiB, free: 40 * GiB, used: 60 * GiB },
    ...over,
  });
}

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

describe('clean dialogs', () => {
  it('plan, progress from events, result with failures and the empty-Trash offer', async () => {
    const cleaned = deferred<CleanOutcome>();
    const b = new FakeBackend()
      .on('last_scan', () => fullScan())
      .on('plan_clean', () =>
        plan({
          items: [planItem(trashA), planItem(cmdB, true)],
          total: 3 * GiB,
          trashTotal: 2 * GiB,
          commandTotal: GiB,
          trashCount: 1,
          commands: [{ id: 'b', title: { en: 'Docker build cache', vi: '' }, lines: ['docker builder prune -f'], effect: { en: 'Removes the build cache.', vi: '' }, size: GiB }],
          skipped: [{ id: 'x', title: 'pip cache', path: '/home/ann/.cache/pip', reason: 'changed since the scan' }],
        }),
      )
      .on('clean', () => cleaned.promise)
      .on('trash_list', () => listing([]));
    const shell = await mount(b);
    act(() => shell.update({ selection: new Set(['a', 'b']) }));
    await press(screen.getByTestId('clean-button'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Clean 2 items?');
    expect(screen.getByTestId('plan-subtitle').textContent).toBe('2.0 GB to the Trash, plus up to 1.0 GB through tool commands.');
    expect(dialog.querySelector('pre')?.textContent).toBe('$ docker builder prune -f');
    expect(dialog.textContent).toContain('What it does: Removes the build cache.');
    expect(screen.getByTestId('plan-skipped').textContent).toBe('Skippedpip cache ~/.cache/pip — changed since the scan');
    expect(dialog.textContent).toContain('Files go to the Trash; nothing is deleted until you empty it.');
    expect(dialog.textContent).toContain("Commands don't use the Trash");
    expect(document.activeElement?.textContent).toBe('Cancel');

    await press(within(dialog).getByRole('button', { name: 'Clean up to 3.0 GB' }));
    expect(screen.getByRole('alertdialog').textContent).toContain('Cleaning…');
    act(() => b.emit('clean-progress', { done: 1, total: 2, title: HOSTILE, finder: false }));
    expect(screen.getByTestId('cleaning-line').textContent).toBe(`2 of 2: ${HOSTILE}`);

    await act(async () => {
      cleaned.resolve({
        report: report({
          freed: 2 * GiB,
          cleanedIds: ['a'],
          usedTrash: true,
          failures: [
            { id: 'b', title: 'Docker build cache', path: null, error: 'docker: not running', kind: null },
            { id: 'c', title: HOSTILE, path: '/home/ann/x', error: 'EPERM', kind: 'cancelled' },
          ],
        }),
        scan: null,
      });
      await flush();
    });
    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading', { level: 2 }).textContent).toBe('Freed about 2.0 GB');
    expect(screen.getByTestId('result-cleaned').textContent).toBe('1 items cleaned');
    expect(result.textContent).toContain('Empty the Trash to actually get the space back.');
    expect(result.textContent).toContain("Couldn't clean");
    expect(result.textContent).toContain('docker: not running');
    expect(within(result).getByText(HOSTILE).tagName).toBe('SPAN');
    expect(result.querySelector('details summary')?.textContent).toBe('Details');
    expect(result.querySelector('details p')?.textContent).toBe('EPERM');
    expect([...shell.get().selection]).toEqual(['b']);
    // The Trash is empty by now: the offer opens the Trash view instead.
    await press(within(result).getByRole('button', { name: 'Empty Trash…' }));
    expect(shell.get().view).toEqual({ name: 'trash' });
    expect(shell.get().trashConfirm).toBeNull();
    expect(document.querySelectorAll('img:not(.brand-icon)')).toHaveLength(0);
  });

  it('a running command moves the bar without a measure and names the command', async () => {
    const cleaned = deferred<CleanOutcome>();
    const b = new FakeBackend()
      .on('last_scan', () => fullScan())
      .on('plan_clean', () => plan({ items: [planItem(trashA), planItem(cmdB, true)], total: 3 * GiB, trashTotal: 2 * GiB, commandTotal: GiB, trashCount: 1 }))
      .on('clean', () => cleaned.promise);
    const shell = await mount(b);
    act(() => shell.update({ selection: new Set(['a', 'b']) }));
    await press(screen.getByTestId('clean-button'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clean up to 3.0 GB' }));
    const bar = () => within(screen.getByRole('alertdialog')).getByRole('progressbar');
    act(() => b.emit('clean-progress', { done: 0, total: 2, title: 'npm cache', finder: false }));
    expect(bar().getAttribute('aria-valuenow')).toBe('0');
    expect(screen.queryByTestId('cleaning-command')).toBeNull();
    act(() => b.emit('clean-progress', { done: 1, total: 2, title: 'Docker build cache', finder: false }));
    expect(bar().hasAttribute('aria-valuenow')).toBe(false);
    expect(bar().classList.contains('bar-indeterminate')).toBe(true);
    expect(screen.getByTestId('cleaning-command').textContent).toBe('Running docker… This can take a while.');
    expect(screen.getByTestId('cleaning-line').textContent).toBe('2 of 2: Docker build cache');
    await act(async () => {
      cleaned.resolve({ report: report({ commandFreedUpTo: GiB, cleanedIds: ['b'] }), scan: null });
      await flush();
    });
    expect(shell.get().cleanItems).toEqual([]);
  });

  it.each([
    ['after a clean that used the Trash', true, 1],
    ['not after a clean that did not', false, 0],
  ])('lists the Trash again %s', async (_, usedTrash, lists) => {
    const b = new FakeBackend()
      .on('last_scan', () => fullScan())
      .on('plan_clean', () => plan({ items: [planItem(trashA)], total: 2 * GiB, trashTotal: 2 * GiB, trashCount: 1 }))
      .on('clean', () => ({ report: report({ freed: 2 * GiB, cleanedIds: ['a'], usedTrash }), scan: null }))
      .on('trash_list', () => listing([entry('npm', { size: 5 * MiB })]));
    const shell = await mount(b);
    act(() => shell.update({ selection: new Set(['a']) }));
    await press(screen.getByTestId('clean-button'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clean 2.0 GB' }));
    expect(b.count('trash_list')).toBe(lists);
    expect(screen.queryByTestId('trash-size')?.textContent ?? null).toBe(lists ? '5.0 MB' : null);
  });

  it.each([
    ['a clean with failures', 'clean', true],
    ['a clean without', 'clean', false],
    ['a Trash operation with failures', 'trash', true],
    ['a Trash operation without', 'trash', false],
  ] as const)('the result of %s is drawn in its own tone', async (_, kind, failed) => {
    const shell = await mount(new FakeBackend());
    if (kind === 'clean') {
      const failures = failed ? [{ id: 'a', title: 'npm cache', path: null, error: 'EACCES', kind: null }] : [];
      act(() => shell.update({ cleanResult: report({ freed: GiB, cleanedIds: ['b'], failures }) }));
    } else {
      const failures = failed ? [{ name: 'a.txt', error: 'EBUSY', kind: 'other' as const }] : [];
      const outcome = { report: { done: 1, freed: MiB, failures }, listing: listing([]), scan: null, disk: { total: 1, free: 1, used: 0 } };
      act(() => shell.update({ trashResult: { mode: 'delete', outcome } }));
    }
    const dialog = screen.getByRole('dialog');
    expect(dialog.classList.contains('dialog-warning')).toBe(failed);
    // The warning triangle, or the check mark.
    expect(dialog.querySelector('.dialog-icon path')?.getAttribute('d')).toBe(failed ? 'M12 3l10 18H2z' : 'M5 12.5l4.5 4.5L19 7');
  });

  it('a plan with everything skipped offers only Cancel', async () => {
    const b = new FakeBackend()
      .on('last_scan', () => fullScan())
      .on('plan_clean', () => plan({ skipped: [{ id: 'a', title: 'npm cache', path: null, reason: 'gone' }] }));
    const shell = await mount(b);
    act(() => shell.update({ selection: new Set(['a']) }));
    await press(screen.getByTestId('clean-button'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('None of the selected items can be cleaned automatically.');
    expect(within(dialog).getAllByRole('button').map((x) => x.textContent)).toEqual(['Cancel']);
  });

  it('a clean that moved nothing says so, names what it skipped and drops vanished findings from the selection', async () => {
    // "r" vanished before the clean reached it: the new scan no longer holds it.
    const after = fullScan({ findings: [trashA, cmdB, manualM, project] });
    const b = new FakeBackend()
      .on('last_scan', () => fullScan())
      .on('plan_clean', () => plan({ items: [planItem(trashA), planItem(reviewR)], total: 2 * GiB + 50 * MiB, trashTotal: 2 * GiB + 50 * MiB, trashCount: 2 }))
      .on('clean', () => ({
        report: report({
          usedTrash: true,
          failures: [{ id: 'a', title: 'npm cache', path: '/home/ann/.npm', error: 'Error during a `trash` operation: Permission denied', kind: null }],
          skipped: [{ id: 'r', title: 'Old yarn cache', path: '/home/ann/.yarn/a', reason: 'no longer exists' }],
        }),
        scan: after,
      }));
    const shell = await mount(b);
    act(() => shell.update({ selection: new Set(['a', 'r']) }));
    expect(screen.getByTestId('selection-summary').textContent).toBe('2 selected · 2.0 GB');
    await press(screen.getByTestId('clean-button'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clean 2.0 GB' }));
    await act(async () => {
      await flush();
    });
    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading', { level: 2 }).textContent).toBe('Nothing was cleaned');
    expect(screen.queryByTestId('result-cleaned')).toBeNull();
    expect(result.textContent).not.toContain('Empty the Trash');
    expect(within(result).queryByRole('button', { name: 'Empty Trash…' })).toBeNull();
    expect(screen.getByTestId('result-skipped').textContent).toBe('SkippedOld yarn cache ~/.yarn/a — no longer exists');
    expect([...shell.get().selection]).toEqual(['a']);
    expect(screen.getByTestId('selection-summary').textContent).toBe('1 selected · 2.0 GB');
  });
});

describe('Trash view', () => {
  const items = [entry('a', { size: null, name: HOSTILE, kind: 'folder' }), entry('b', { size: 10 * MiB, volume: 'Data' })];

  it('lists on entering, sums partially, confirms a delete and shows the result', async () => {
    const deleted = deferred<TrashOutcome>();
    const b = new FakeBackend().on('trash_list', () => listing(items)).on('trash_delete', () => deleted.promise);
    const shell = await mount(b);
    await enterTrash(shell);
    expect(b.count('trash_list')).toBe(1);
    expect(screen.getByTestId('trash-summary').textContent).toBe('2 items · at least 10.0 MB');
    expect(screen.getByText(HOSTILE).tagName).toBe('SPAN');
    const row = document.querySelector('[data-item=b]')!;
    expect(row.textContent).toContain('On Data');
    expect(row.textContent).toContain('From ~/Documents/b.txt');
    expect(row.textContent).toContain('File · Trashed');
    expect(screen.getByTestId('trash-selection').textContent).toBe('Nothing selected');
    await press(screen.getByTestId('trash-select-all'));
    expect(screen.getByTestId('trash-selection').textContent).toBe('2 selected · 10.0 MB');
    await press(screen.getByTestId('trash-delete'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Delete 2 items permanently?');
    expect(screen.getByTestId('trash-confirm-sub').textContent).toBe('2 items · At least 10.0 MB will be freed.');
    // Each item shows the folder it came from beside its name.
    expect([...dialog.querySelectorAll('.confirm-items li')].map((li) => li.querySelector('.confirm-name')?.textContent)).toEqual([
      `${HOSTILE}~/Documents`,
      'b.txt~/Documents',
    ]);
    expect(dialog.textContent).toContain("This can't be undone.");
    await press(within(dialog).getByRole('button', { name: 'Delete permanently · 10.0 MB' }));
    expect(screen.getByRole('alertdialog').textContent).toContain('Deleting…');
    expect(b.calls.find((c) => c.cmd === 'trash_delete')?.args).toEqual({ ids: ['a', 'b'] });
    await act(async () => {
      deleted.resolve({
        report: { done: 1, freed: 10 * MiB, failures: [{ name: HOSTILE, error: 'EBUSY', kind: 'changed' }] },
        listing: listing([items[0]]),
        scan: null,
        disk: { total: 10, free: 5, used: 5 },
      });
      await flush();
    });
    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading', { level: 2 }).textContent).toBe('Deleted 1 items · 10.0 MB freed');
    expect(screen.getByTestId('trash-result-line').textContent).toBe('Still in the Trash: 1 items · at least 0 B');
    expect(result.textContent).toContain('The Trash changed since you looked at it. Check the list and try again.');
    expect(result.querySelector('details p')?.textContent).toBe('EBUSY');
    expect(screen.getByTestId('trash-summary').textContent).toBe('1 items · at least 0 B');
    // The selection keeps only what is still listed.
    await press(within(result).getByRole('button', { name: 'Close' }));
    expect(screen.getByTestId('trash-selection').textContent).toBe('1 selected · 0 B');
  });

  it('puts back at once under its overlay and says when the Trash is empty', async () => {
    const restored = deferred<TrashOutcome>();
    const b = new FakeBackend().on('trash_list', () => listing(items)).on('trash_restore', () => restored.promise);
    const shell = await mount(b);
    await enterTrash(shell);
    await press(document.querySelector('[data-item=b] .trash-body')!);
    await press(screen.getByTestId('trash-restore'));
    expect(screen.getByRole('alertdialog').textContent).toContain('Putting back…');
    expect(b.calls.find((c) => c.cmd === 'trash_restore')?.args).toEqual({ ids: ['b'] });
    await act(async () => {
      restored.resolve({ report: { done: 1, freed: 0, failures: [] }, listing: listing([]), scan: null, disk: { total: 1, free: 1, used: 0 } });
      await flush();
    });
    expect(within(screen.getByRole('dialog')).getByRole('heading', { level: 2 }).textContent).toBe('Put back 1 items');
    expect(screen.getByTestId('trash-result-line').textContent).toBe('The Trash is empty.');
    expect(screen.getByTestId('trash-empty-state').textContent).toBe('The Trash is empty.');
    expect((screen.getByTestId('trash-empty') as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ['finder', 'reads the Trash through Finder', false],
    ['denied', "can't read the Trash", true],
  ] as const)('shows the banner for access %s', async (access, text, emptyDisabled) => {
    const b = new FakeBackend().on('trash_list', () => listing(items, { access, canDeleteItems: false, canRestore: false }));
    const shell = await mount(b);
    await enterTrash(shell);
    expect(screen.getByTestId('trash-access').textContent).toContain(text);
    expect(screen.getByTestId('trash-access').textContent).toContain('Open Full Disk Access settings');
    expect(screen.queryByTestId('trash-select-all')).toBeNull();
    expect((screen.getByTestId('trash-empty') as HTMLButtonElement).disabled).toBe(emptyDisabled);
  });

  it('the empty confirmation lists 8 items and the rest behind "and 4 more"', async () => {
    const many = Array.from({ length: 12 }, (_, i) => entry(`i${i}`));
    const b = new FakeBackend().on('trash_list', () => listing(many));
    const shell = await mount(b);
    await enterTrash(shell);
    await press(screen.getByTestId('trash-empty'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Empty the Trash?');
    expect(dialog.querySelectorAll('.dialog-body > .confirm-items > li')).toHaveLength(8);
    expect(dialog.querySelector('details summary')?.textContent).toBe('and 4 more');
    expect(within(dialog).getByRole('button', { name: 'Empty Trash · 12.0 MB' })).toBeTruthy();
  });
});
