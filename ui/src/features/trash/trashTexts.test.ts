import { describe, expect, it } from 'vitest';
import {
  confirmTexts,
  trashAccessBanner,
  trashFailureHint,
  trashNoteLines,
  trashResultLine,
  trashResultTitle,
  trashSummary,
  type TrashMode,
} from './trashTexts';
import { makeTranslate } from '../../lib/i18n';
import { entry, listing, MiB } from '../../testing/fixtures';
import type { TrashFailureKind, TrashOpReport } from '../../lib/types';

const t = makeTranslate('en', 'linux');

describe('Trash texts', () => {
  it('a note of a volume left out names its mount point in the "~" form; a kind it does not know is left out', () => {
    const notes = [
      { kind: 'mountNotAnswering' as const, path: '/home/ann/remote' },
      { kind: 'setAsideLater' as never, path: '/x' },
    ];
    expect(trashNoteLines(t, notes, '/home/ann')).toEqual([
      'The Trash on ~/remote is not shown: that disk or network share does not answer. Its items stay where they are; refresh once it is back.',
    ]);
    expect(trashNoteLines(t, undefined, '/home/ann')).toEqual([]);
  });

  // An item that another copy of Clarn left in a slot of its own is named
  // with its name, where it lies (in the "~" form) and what to do, in both
  // languages; a name holding a placeholder is shown as it is.
  it.each([
    [
      'en',
      'proj',
      'Another copy of Clarn, perhaps in a sandbox or on another computer, was cut short while moving “proj” and left it in its own folder of the Trash: ~/.local/share/Trash/clarn-expunged/taking-x/proj. Clarn leaves it there untouched, as that copy may still be at work on it. If no other copy of Clarn is running, move it back into the Trash\'s “files” folder, or to where it belongs, in the file manager.',
    ],
    [
      'vi',
      '{trash} notes',
      'Một bản Clarn khác, có thể chạy trong sandbox hoặc trên máy tính khác, đã bị ngắt giữa chừng khi đang chuyển “{trash} notes” và để nó lại trong thư mục riêng của nó ở Thùng rác: ~/.local/share/Trash/clarn-expunged/taking-x/proj. Clarn để nguyên nó ở đó vì bản kia có thể vẫn đang xử lý nó. Nếu không có bản Clarn nào khác đang chạy, hãy dùng trình quản lý file để chuyển nó về thư mục “files” của Thùng rác, hoặc về đúng chỗ của nó.',
    ],
  ] as const)('an item held by another copy is named in %s', (lang, name, line) => {
    const notes = [{ kind: 'heldElsewhere' as const, path: '/home/ann/.local/share/Trash/clarn-expunged/taking-x/proj', name }];
    expect(trashNoteLines(makeTranslate(lang, 'linux'), notes, '/home/ann')).toEqual([line]);
  });

  it('summary has its "at least" form when some sizes are unknown', () => {
    const l = listing([entry('a', { size: null }), entry('b', { size: 10 * MiB })]);
    expect(trashSummary(t, l)).toBe('2 items · at least 10.0 MB');
    expect(trashSummary(t, listing([entry('b', { size: 10 * MiB })]))).toBe('1 items · 10.0 MB');
  });

  it('delete confirmation of a partial set', () => {
    const c = confirmTexts(t, 'delete', [entry('a', { size: null }), entry('b', { size: 10 * MiB })]);
    expect(c).toMatchObject({
      title: 'Delete 2 items permanently?',
      count: '2 items',
      frees: 'At least 10.0 MB will be freed.',
      button: 'Delete permanently · 10.0 MB',
      more: null,
    });
  });

  it('emptying 12 items lists 8 and "and 4 more"', () => {
    const items = Array.from({ length: 12 }, (_, i) => entry(`i${i}`));
    const c = confirmTexts(t, 'empty', items);
    expect(c.title).toBe('Empty the Trash?');
    expect(c.count).toBe('12 items');
    expect(c.frees).toBe('12.0 MB will be freed.');
    expect(c.button).toBe('Empty Trash · 12.0 MB');
    expect(c.shown.map((i) => i.id)).toEqual(items.slice(0, 8).map((i) => i.id));
    expect(c.more).toBe('and 4 more');
    expect(confirmTexts(t, 'empty', items.slice(0, 1)).count).toBe('1 item');
    expect(confirmTexts(t, 'empty', items.slice(0, 8)).more).toBeNull();
  });

  it.each<[TrashMode, TrashOpReport, string]>([
    ['restore', { done: 2, freed: 0, failures: [] }, 'Put back 2 items'],
    ['delete', { done: 3, freed: 3 * MiB, failures: [] }, 'Deleted 3 items · 3.0 MB freed'],
    ['empty', { done: 0, freed: 0, failures: [{ name: 'x', error: 'e', kind: 'other' }] }, 'Nothing was deleted.'],
  ])('result title in mode %s', (mode, r, title) => {
    expect(trashResultTitle(t, mode, r)).toBe(title);
  });

  it('result line: empty, or what is still there', () => {
    expect(trashResultLine(t, listing([]))).toBe('The Trash is empty.');
    expect(trashResultLine(t, listing([entry('a', { size: null })]))).toBe('Still in the Trash: 1 items · at least 0 B');
  });

  it.each<[TrashFailureKind, string | null]>([
    ['changed', 'The Trash changed since you looked at it. Check the list and try again.'],
    [
      'locked',
      'Clarn was not allowed to remove it, or something inside it: a folder may lack write permission, or a file may belong to another user. What could not be removed stays in the Trash. Give yourself write permission to it (for another user’s file, ask an administrator), then try again.',
    ],
    ['needsFullDiskAccess', 'Needs Full Disk Access to delete single items. Empty the Trash instead, or give Clarn Full Disk Access.'],
    ['cancelled', 'The password prompt was cancelled.'],
    [
      'diskFull',
      "The disk is too full for the Trash to work in. Free a few kilobytes elsewhere (delete or move out one small file you don't need), then try again.",
    ],
    [
      'notAnswering',
      'The disk or network share it lies on, or where it goes back to, does not answer now (it may have been unplugged, or its server may be gone), so Clarn did not touch it. Try again once it is back.',
    ],
    ['other', null],
  ])('failure hint of %s', (kind, hint) => {
    expect(trashFailureHint(t, kind, 'linux')).toBe(hint);
  });

  // Finder, and emptying the Trash past a refusal, are macOS's: only there
  // does a locked item's hint send the user to them.
  it('a locked item is told of as macOS allows there, and plainly elsewhere, in both languages', () => {
    expect(trashFailureHint(makeTranslate('en', 'macos'), 'locked', 'macos')).toBe(
      'Locked or owned by another user. Empty the Trash (Finder can remove it, asking for your password).',
    );
    const vi = trashFailureHint(makeTranslate('vi', 'linux'), 'locked', 'linux');
    expect(vi).toBe(
      'Clarn không được phép xoá nó, hoặc một thứ bên trong nó: có thể một thư mục không có quyền ghi, hoặc một file thuộc người dùng khác. Những gì không xoá được vẫn nằm trong Thùng rác. Hãy tự cấp quyền ghi cho nó (với file của người dùng khác, hãy nhờ quản trị viên), rồi thử lại.',
    );
  });

  // A volume that does not answer is named by the core in English; the
  // hint tells the user what it means in their language.
  it('a volume that does not answer is told in Vietnamese too', () => {
    expect(trashFailureHint(makeTranslate('vi', 'linux'), 'notAnswering', 'linux')).toBe(
      'Ổ đĩa hoặc thư mục mạng chứa nó, hoặc nơi nó sẽ được trả về, hiện không phản hồi (có thể đã bị rút ra, hoặc máy chủ của nó đã ngắt), nên Clarn không động đến nó. Hãy thử lại khi nó hoạt động trở lại.',
    );
  });

  it.each([
    ['full', 'linux', null],
    ['finder', 'macos', { text: t('trashFinderBanner'), detail: null, warning: false, fullDiskAccess: true }],
    ['denied', 'macos', { text: t('trashDeniedBanner'), detail: null, warning: true, fullDiskAccess: true }],
    ['denied', 'linux', { text: t('trashUnreadableBanner'), detail: 'Permission denied', warning: true, fullDiskAccess: false }],
  ] as const)('the banner of access %s on %s', (access, os, banner) => {
    expect(trashAccessBanner(t, listing([], { access, error: access === 'full' ? null : 'Permission denied' }), os)).toEqual(banner);
  });
});
