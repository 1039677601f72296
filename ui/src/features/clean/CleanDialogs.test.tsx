import { act, cleanup, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { cmdB, entry, fullScan, GiB, listing, manualM, MiB, plan, planItem, project, report, reviewR, trashA } from '../../testing/fixtures';
import { HOSTILE, keyBeforeFrame, mountApp, press, pressBeforeFrame } from '../../testing/app';
import { deferred, FakeBackend, flush, holdFrames } from '../../testing/support';
import type { CleanOutcome } from '../../lib/types';

afterEach(cleanup);

const mount = mountApp;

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

  // A clean on a full disk whose Trash is empty: each file of the cache
  // folder failed the same way, which reads as one line for the finding,
  // and the result says plainly why emptying the Trash would not help,
  // without offering it. With something in the Trash, the offer stands.
  it.each([
    ['en', false, 'The Trash is empty, so emptying it wins nothing back', 'Empty Trash…'],
    ['vi', false, 'Thùng rác đang trống, nên dọn sạch nó cũng không lấy lại được gì', 'Dọn sạch Thùng rác…'],
    ['en', true, null, 'Empty Trash…'],
  ] as const)('a clean on a full disk (%s), the Trash holding something: %s', async (lang, holds, note, offer) => {
    const files = Array.from({ length: 30 }, (_, i) => `/home/ann/.npm/_cacache/f${i}`);
    const error = 'Error during a `trash` operation: cannot create the information file in /home/ann/.local/share/Trash/info: No space left on device (os error 28)';
    const b = new FakeBackend()
      .on('last_scan', () => fullScan())
      .on('plan_clean', () => plan({ items: [planItem(trashA)], total: 2 * GiB, trashTotal: 2 * GiB, trashCount: 1 }))
      .on('clean', () => ({
        report: report({
          usedTrash: true,
          trashHoldsItems: holds,
          failures: files.map((path) => ({ id: 'a', title: 'npm cache', path, error, kind: 'diskFull' as const })),
        }),
        scan: fullScan(),
      }))
      .on('trash_list', () => listing(holds ? [entry('old', { size: MiB })] : []));
    const shell = await mount(b);
    act(() => shell.updateSettings({ lang }));
    act(() => shell.update({ selection: new Set(['a']) }));
    await press(screen.getByTestId('clean-button'));
    await press(screen.getByRole('dialog').querySelector('.dialog-actions .btn-primary') as HTMLElement);
    const result = screen.getByRole('dialog');
    const lines = screen.getAllByTestId('result-failure');
    expect(lines).toHaveLength(1);
    expect(within(lines[0]).getByRole('button', { name: '~/.npm' })).toBeTruthy();
    expect(lines[0].querySelectorAll('details p')).toHaveLength(1);
    expect(lines[0].textContent).toContain(lang === 'vi' ? '30 mục bên trong vẫn ở nguyên chỗ cũ.' : '30 items inside stayed where they were.');
    expect(screen.queryByTestId('result-disk-full')?.textContent.startsWith(note ?? '') ?? null).toBe(note ? true : null);
    expect(within(result).queryByRole('button', { name: offer }) !== null).toBe(holds);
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

  it('a clean handed over by the core names its running command from the scan, the plan being unknown', async () => {
    const b = new FakeBackend().on('last_scan', () => fullScan());
    await mount(b);
    act(() =>
      b.emit('handover', {
        works: [
          {
            kind: 'clean',
            command: 'clean',
            call: 'old.3',
            running: true,
            progress: [{ done: 1, total: 2, title: 'Docker build cache', finder: false }],
          },
        ],
      }),
    );
    expect(screen.getByTestId('cleaning-line').textContent).toBe('2 of 2: Docker build cache');
    expect(screen.getByTestId('cleaning-command').textContent).toBe('Running docker… This can take a while.');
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
      act(() => shell.update({ trashResult: { mode: 'delete', outcome, call: null } }));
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

  // On a busy machine each press, answer and key below lands before the page
  // draws a frame: the dialogs open and close without one. The focus still
  // goes back to Clean… while it can take it, else to the view's heading.
  it.each([
    ['something stays selected: back on Clean…', ['a', 'b'], 'clean'],
    ['nothing stays selected: on the heading', ['a'], 'heading'],
  ])('a clean confirmed, answered and its result closed before a frame: %s', async (_, selected, expected) => {
    const cleaned = deferred<CleanOutcome>();
    const b = new FakeBackend()
      .on('last_scan', () => fullScan())
      .on('plan_clean', () => plan({ items: [planItem(trashA)], total: 2 * GiB, trashTotal: 2 * GiB, trashCount: 1 }))
      .on('clean', () => cleaned.promise);
    const shell = await mount(b);
    act(() => shell.update({ selection: new Set(selected) }));
    holdFrames();
    await pressBeforeFrame(screen.getByTestId('clean-button'));
    await pressBeforeFrame(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clean 2.0 GB' }));
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    cleaned.resolve({ report: report({ freed: 2 * GiB, cleanedIds: ['a'] }), scan: null });
    await flush();
    expect(within(screen.getByRole('dialog')).getByRole('heading', { level: 2 }).textContent).toBe('Freed about 2.0 GB');
    await keyBeforeFrame('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(
      expected === 'clean' ? screen.getByTestId('clean-button') : screen.getByRole('heading', { level: 1 }),
    );
  });

  it('the Trash confirmation that a clean result offers, opened and closed before a frame, leaves the focus in the view', async () => {
    const b = new FakeBackend()
      .on('last_scan', () => fullScan())
      .on('plan_clean', () => plan({ items: [planItem(trashA)], total: 2 * GiB, trashTotal: 2 * GiB, trashCount: 1 }))
      .on('clean', () => ({ report: report({ freed: 2 * GiB, cleanedIds: ['a'], usedTrash: true }), scan: null }))
      .on('trash_list', () => listing([entry('npm', { size: 2 * GiB })]));
    const shell = await mount(b);
    act(() => shell.update({ selection: new Set(['a']) }));
    await press(screen.getByTestId('clean-button'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Clean 2.0 GB' }));
    holdFrames();
    await pressBeforeFrame(within(screen.getByRole('dialog')).getByRole('button', { name: 'Empty Trash…' }));
    expect(within(screen.getByRole('dialog')).getByRole('heading', { level: 2 }).textContent).toBe('Empty the Trash?');
    expect(document.activeElement?.textContent).toBe('Cancel');
    await keyBeforeFrame('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
  });
});
