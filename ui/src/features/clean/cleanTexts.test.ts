import { describe, expect, it } from 'vitest';
import {
  cleanFailureHint,
  cleanResultWarns,
  cleaningLine,
  currentItem,
  failureLines,
  planButton,
  planSubtitle,
  planTitle,
  resultLines,
  resultTitle,
  runningCommand,
} from './cleanTexts';
import { makeTranslate } from '../../lib/i18n';
import { cmdFinding, finding, GiB, plan, planItem, report } from '../../testing/fixtures';
import type { CleanPlan, CleanReport } from '../../lib/types';

const t = makeTranslate('en', 'linux');
const tv = makeTranslate('vi', 'linux');

describe('plan dialog texts', () => {
  const trash = planItem(finding({ id: 'a', size: 2 * GiB }));
  const cmd = planItem(cmdFinding({ id: 'b', size: GiB }), true);
  it.each<[string, CleanPlan, string, string | null, string | null]>([
    [
      'Trash only',
      plan({ items: [trash], total: 2 * GiB, trashTotal: 2 * GiB, trashCount: 1 }),
      'Clean 1 items?',
      'About 2.0 GB will be freed.',
      'Clean 2.0 GB',
    ],
    [
      'commands only',
      plan({ items: [cmd], total: GiB, commandTotal: GiB }),
      'Clean 1 items?',
      'Up to 1.0 GB through tool commands.',
      'Clean up to 1.0 GB',
    ],
    [
      'mixed',
      plan({ items: [trash, cmd], total: 3 * GiB, trashTotal: 2 * GiB, commandTotal: GiB, trashCount: 1 }),
      'Clean 2 items?',
      '2.0 GB to the Trash, plus up to 1.0 GB through tool commands.',
      'Clean up to 3.0 GB',
    ],
    [
      'everything skipped',
      plan({ skipped: [{ id: 'a', title: 'npm cache', path: '/home/ann/.npm', reason: 'changed since the scan' }] }),
      'None of the selected items can be cleaned automatically.',
      null,
      null,
    ],
  ])('%s', (_, p, title, subtitle, button) => {
    expect(planTitle(t, p)).toBe(title);
    expect(planSubtitle(t, p)).toBe(subtitle);
    expect(planButton(t, p)).toBe(button);
  });

  it('the mixed subtitle passes a size as the name of the Trash in Vietnamese too', () => {
    const p = plan({ items: [trash, cmd], total: 3 * GiB, trashTotal: 2 * GiB, commandTotal: GiB });
    expect(planSubtitle(tv, p)).toContain('2.0 GB');
    expect(planSubtitle(tv, p)).toContain('1.0 GB');
  });

  it.each([
    [{ done: 0, total: 3, title: '', finder: false }, null],
    [{ done: 0, total: 3, title: 'npm cache', finder: false }, '1 of 3: npm cache'],
    [{ done: 2, total: 3, title: 'pip', finder: false }, '3 of 3: pip'],
    [{ done: 1, total: 3, title: 'x', finder: true }, t('cleaningFinder')],
  ])('progress line of %o', (p, line) => {
    expect(cleaningLine(t, p)).toBe(line);
  });
});

describe('cleaning progress', () => {
  const trash = planItem(finding({ id: 'a', title: { en: 'npm cache', vi: 'bộ đệm npm' } }));
  const docker = planItem(cmdFinding({ id: 'b', title: { en: 'Docker build cache', vi: '' } }), true);
  const tools = planItem(
    cmdFinding({
      id: 'c',
      title: { en: 'Tool caches', vi: '' },
      action: { type: 'cmd', cmds: [['/usr/bin/go', 'clean', '-cache'], ['go', 'clean', '-modcache'], ['npm', 'cache', 'clean']], effect: { en: '', vi: '' } },
    }),
    true,
  );
  const items = [trash, docker, tools];
  const at = (done: number, title: string) => ({ done, total: items.length, title, finder: false });

  it.each([
    ['a Trash item', at(0, 'npm cache'), 'a', null],
    ['a command item', at(1, 'Docker build cache'), 'b', 'Running docker… This can take a while.'],
    ['several commands, each program once', at(2, 'Tool caches'), 'c', 'Running go, npm… This can take a while.'],
    ['an item found by its title when the count is off', at(0, 'Docker build cache'), 'b', 'Running docker… This can take a while.'],
    ['the final record', at(3, ''), null, null],
  ])('%s', (_, p, id, line) => {
    const item = currentItem(items, p);
    expect(item?.id ?? null).toBe(id);
    expect(runningCommand(t, item)).toBe(line);
  });

  it('names the command in Vietnamese too', () => {
    expect(runningCommand(tv, docker)).toBe('Đang chạy docker… Việc này có thể mất một lúc.');
  });
});

describe('clean result texts', () => {
  const diskFull = {
    id: 'a',
    title: 'npm cache',
    path: '/home/ann/.npm',
    error: 'Error during a `trash` operation: cannot create the information file in /home/ann/.local/share/Trash/info: No space left on device (os error 28)',
    kind: 'diskFull' as const,
  };
  it.each<[string, CleanReport, string, string | null, string | null, boolean]>([
    ['Trash only', report({ freed: 2 * GiB, cleanedIds: ['a'], usedTrash: true }), 'Freed about 2.0 GB', null, 'Empty the Trash to actually get the space back.', true],
    ['commands only', report({ commandFreedUpTo: GiB, cleanedIds: ['b'] }), 'Up to 1.0 GB freed through tool commands', null, null, false],
    [
      'both',
      report({ freed: 2 * GiB, commandFreedUpTo: GiB, cleanedIds: ['a', 'b'], usedTrash: true }),
      'Freed about 2.0 GB',
      'Plus up to 1.0 GB through tool commands.',
      'Empty the Trash to actually get the space back.',
      true,
    ],
    ['nothing', report({}), 'Nothing was cleaned', null, null, false],
    ['Trash used but nothing moved', report({ usedTrash: true }), 'Nothing was cleaned', null, null, false],
    ['only findings that went with a folder', report({ freed: 0, cleanedIds: ['a'], usedTrash: true }), 'Freed about 0 B', null, null, false],
    [
      'a path the full disk kept out of the Trash',
      report({ usedTrash: true, failures: [diskFull] }),
      'Nothing was cleaned',
      null,
      null,
      true,
    ],
    [
      'a path the full disk kept out of a Trash that holds something',
      report({ usedTrash: true, trashHoldsItems: true, failures: [diskFull] }),
      'Nothing was cleaned',
      null,
      null,
      true,
    ],
    // Emptying an empty Trash wins nothing back: no offer, and the plain
    // reason instead.
    [
      'a path the full disk kept out of an empty Trash',
      report({ usedTrash: true, trashHoldsItems: false, failures: [diskFull] }),
      'Nothing was cleaned',
      null,
      null,
      false,
    ],
    [
      'a Trash emptied by the time the clean ended',
      report({ freed: 2 * GiB, cleanedIds: ['a'], usedTrash: true, trashHoldsItems: false }),
      'Freed about 2.0 GB',
      null,
      null,
      false,
    ],
  ])('%s', (_, r, title, plus, note, offer) => {
    expect(resultTitle(t, r)).toBe(title);
    const lines = resultLines(t, r);
    expect(lines.cleaned).toBe(title === 'Nothing was cleaned' ? null : `${r.cleanedIds.length} items cleaned`);
    expect(lines.plusCommands).toBe(plus);
    expect(lines.trashNote).toBe(note);
    expect(lines.offerEmpty).toBe(offer);
    const saysFull = r.trashHoldsItems === false && r.failures.length > 0;
    expect(lines.diskFullNote).toBe(saysFull ? t('resultDiskFullTrashEmpty') : null);
  });

  it('says plainly, in both languages, that an empty Trash cannot help a full disk', () => {
    const r = report({ usedTrash: true, trashHoldsItems: false, failures: [diskFull] });
    expect(resultLines(t, r).diskFullNote).toBe(
      'The Trash is empty, so emptying it wins nothing back: the disk is full of other things. Free some space another way, for instance by moving large files you keep to another disk, then clean again.',
    );
    expect(resultLines(tv, r).diskFullNote).toBe(
      'Thùng rác đang trống, nên dọn sạch nó cũng không lấy lại được gì: ổ đĩa đầy vì những thứ khác. Hãy giải phóng dung lượng bằng cách khác, chẳng hạn chuyển các file lớn bạn muốn giữ sang ổ đĩa khác, rồi dọn lại.',
    );
    expect(failureLines(tv, r, () => null)[0].hint).toBe('Ổ đĩa đã đầy nên Thùng rác không còn chỗ để nhận nó.');
  });

  // A cache folder whose every file the full disk kept out of the Trash is
  // one line, not one per file; paths that failed another way are another.
  it('gives one line per finding and way of failing, however many files failed', () => {
    const full = (i: number) => ({ ...diskFull, path: `/home/ann/.npm/_cacache/f${i}` });
    const denied = (i: number) => ({ ...diskFull, path: `/home/ann/.npm/x${i}`, kind: null, error: `x${i}: Permission denied` });
    const r = report({
      usedTrash: true,
      trashHoldsItems: true,
      failures: [...Array.from({ length: 30 }, (_, i) => full(i)), denied(1), denied(2), denied(3), denied(4), denied(5)],
    });
    const lines = failureLines(t, r, (id) => (id === 'a' ? '/home/ann/.npm' : null));
    expect(lines).toHaveLength(2);
    expect(lines[0]).toMatchObject({
      title: 'npm cache',
      path: '/home/ann/.npm',
      hint: t('failDiskFull'),
      errors: [diskFull.error],
      moreErrors: 0,
      count: 30,
    });
    expect(lines[1]).toMatchObject({
      path: '/home/ann/.npm',
      hint: null,
      errors: ['x1: Permission denied', 'x2: Permission denied', 'x3: Permission denied'],
      moreErrors: 2,
      count: 5,
    });
    // One path that failed is named itself.
    expect(failureLines(t, report({ failures: [full(7)] }), () => '/home/ann/.npm')[0].path).toBe('/home/ann/.npm/_cacache/f7');
  });

  const skipped = { id: 'a', title: 'npm cache', path: '/home/ann/.npm', reason: 'changed since the scan' };
  const failure = { id: 'b', title: 'Gradle caches', path: '/home/ann/.gradle', error: 'Permission denied', kind: null };
  it.each<[string, boolean, CleanReport]>([
    ['a saving through the Trash', false, report({ freed: 2 * GiB, cleanedIds: ['a'], usedTrash: true })],
    ['a saving through commands', false, report({ commandFreedUpTo: GiB, cleanedIds: ['b'] })],
    ['findings that went with their folder', false, report({ cleanedIds: ['a'], usedTrash: true })],
    ['every item skipped', true, report({ skipped: [skipped] })],
    ['nothing at all', true, report({})],
    ['a saving beside a failure', true, report({ freed: GiB, cleanedIds: ['a'], usedTrash: true, failures: [failure] })],
    ['failures only', true, report({ failures: [failure] })],
  ])('the result of %s warns: %s', (_, warns, r) => {
    expect(cleanResultWarns(r)).toBe(warns);
  });

  it('gives each failure kind its hint, and none without a kind', () => {
    expect(cleanFailureHint(t, 'cancelled')).toBe(
      'The password prompt was cancelled. Clean it again, or drag it to the Trash in the file manager.',
    );
    expect(cleanFailureHint(t, 'needsYou')).toContain('Drag it to the Trash in the file manager');
    expect(cleanFailureHint(t, 'finderNotAllowed')).toContain('Finder');
    expect(cleanFailureHint(t, 'diskFull')).toBe(
      'The disk is full, so the Trash had no room to take it. Empty the Trash to win space back, then clean it again.',
    );
    expect(cleanFailureHint(t, 'diskFull', true)).toBe('The disk is full, so the Trash had no room to take it.');
    expect(cleanFailureHint(t, null)).toBeNull();
  });

  // The core's error stays in English (under Details); the kind, which the
  // core took from the system's error number, is told in the user's
  // language with what to do, also when the Trash folder itself could not
  // be made.
  const notAnswering = {
    ...diskFull,
    error: 'Error during a `trash` operation: cannot open the Trash /home/ann/.local/share/Trash: /home/ann/.local/share does not answer',
    kind: 'notAnswering' as const,
  };
  const folderNotMade = {
    ...diskFull,
    error: 'Error during a `trash` operation: cannot open the Trash /home/ann/.local/share/Trash: No space left on device',
  };
  it.each([
    ['en', 'diskFull', folderNotMade, 'The disk is full, so the Trash had no room to take it. Empty the Trash to win space back, then clean it again.'],
    ['vi', 'diskFull', folderNotMade, 'Ổ đĩa đã đầy nên Thùng rác không còn chỗ để nhận nó. Hãy dọn sạch Thùng rác để lấy lại dung lượng, rồi dọn lại.'],
    [
      'en',
      'notAnswering',
      notAnswering,
      'The disk or network share it lies on, or the one that holds the Trash, does not answer now (it may have been unplugged, or its server may be gone), so Clarn did not move it. Clean it again once it is back.',
    ],
    [
      'vi',
      'notAnswering',
      notAnswering,
      'Ổ đĩa hoặc thư mục mạng chứa nó, hoặc nơi chứa Thùng rác, hiện không phản hồi (có thể đã bị rút ra, hoặc máy chủ của nó đã ngắt), nên Clarn không chuyển nó đi. Hãy dọn lại khi nó hoạt động trở lại.',
    ],
  ] as const)('tells in %s a failure of kind %s with what to do', (lang, _kind, failure, hint) => {
    const tr = lang === 'vi' ? tv : t;
    const r = report({ usedTrash: true, trashHoldsItems: true, failures: [failure] });
    const [line] = failureLines(tr, r, () => null);
    expect(line.hint).toBe(hint);
    expect(line.errors).toEqual([failure.error]);
    // Emptying the Trash is offered for a full disk only: it does not
    // bring a share back.
    expect(resultLines(tr, r).offerEmpty).toBe(failure.kind === 'diskFull');
  });
});
