import { act, cleanup, fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { entry, listing, MiB } from '../../testing/fixtures';
import { HOSTILE, mountApp, press } from '../../testing/app';
import { appInfo, deferred, FakeBackend, flush } from '../../testing/support';
import type { TrashOutcome } from '../../lib/types';

afterEach(cleanup);

const mount = mountApp;

async function enterTrash(shell: Awaited<ReturnType<typeof mount>>) {
  act(() => shell.setView({ name: 'trash' }));
  await act(async () => {
    await flush();
  });
}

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
    expect(within(screen.getByRole('dialog')).getByRole('heading', { level: 2 }).textContent).toBe('Put back 1 item');
    expect(screen.getByTestId('trash-result-line').textContent).toBe('The Trash is empty.');
    expect(screen.getByTestId('trash-empty-state').textContent).toBe('The Trash is empty.');
    expect((screen.getByTestId('trash-empty') as HTMLButtonElement).disabled).toBe(true);
  });

  // A failed Put back is headed for what failed, with the core's reason as
  // text; a failed delete keeps its own heading.
  it.each([
    ['en', 'restore', "Couldn't put back", 'Put back 0 items'],
    ['vi', 'restore', 'Không khôi phục được', 'Đã khôi phục 0 mục'],
    ['en', 'delete', "Couldn't delete", 'Nothing was deleted.'],
  ] as const)('heads failures of %s %s with "%s"', async (lang, mode, heading, title) => {
    const reason = `${HOSTILE} is now the compressed file; nothing was overwritten`;
    const outcome: TrashOutcome = {
      report: { done: 0, freed: 0, failures: [{ name: 'b.txt', error: reason, kind: 'other' }] },
      listing: listing(items),
      scan: null,
      disk: { total: 1, free: 1, used: 0 },
    };
    const b = new FakeBackend()
      .on('trash_list', () => listing(items))
      .on('trash_restore', () => outcome)
      .on('trash_delete', () => outcome);
    const shell = await mount(b);
    act(() => shell.updateSettings({ lang }));
    await enterTrash(shell);
    await press(document.querySelector('[data-item=b] .trash-body')!);
    if (mode === 'restore') {
      await press(screen.getByTestId('trash-restore'));
    } else {
      await press(screen.getByTestId('trash-delete'));
      await press(screen.getByRole('dialog').querySelector('.btn-danger')!);
    }
    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading', { level: 2 }).textContent).toBe(title);
    expect(within(result).getByRole('heading', { level: 3 }).textContent).toBe(heading);
    const failure = result.querySelector('.failures li')!;
    expect(failure.querySelector('.failure-title')?.textContent).toBe('b.txt');
    expect(failure.querySelector('p')?.textContent).toBe(reason);
    expect(failure.querySelector('img')).toBeNull();
  });

  // Something found in Clarn's own folder of a Trash that it did not make
  // is set aside there by the core, and the view names each such thing, as
  // text, in the user's language, even when the Trash holds no item.
  it.each([
    ['en', 'set it aside there, untouched'],
    ['vi', 'đã để riêng nó ở đó, không đụng tới'],
  ] as const)('names each thing set aside in Clarn\'s folder (%s)', async (lang, words) => {
    const aside = `/home/u/.local/share/Trash/clarn-expunged/set-aside-spare-${HOSTILE}`;
    const other = '/mnt/data/.Trash-1000/clarn-expunged/set-aside-spare-x';
    const b = new FakeBackend().on('trash_list', () =>
      listing([], {
        notes: [
          { kind: 'setAside', path: aside },
          { kind: 'setAside', path: other },
        ],
      }),
    );
    const shell = await mount(b);
    act(() => shell.updateSettings({ lang }));
    await enterTrash(shell);
    const notes = screen.getAllByTestId('trash-note');
    expect(notes).toHaveLength(2);
    expect(notes[0].textContent).toContain(words);
    expect(notes[0].textContent).toContain(aside);
    expect(notes[1].textContent).toContain(other);
    expect(notes[0].querySelector('img')).toBeNull();
    expect(screen.getByTestId('trash-empty-state')).toBeTruthy();
  });

  // Emptying says plainly that only the listed items go (a Trash changed
  // since is refused whole), and a disk too full for the Trash to work in
  // is told with what to do in the user's language, the core's own words
  // under Details.
  it.each([
    [
      'en',
      'Only the items listed here are deleted. If anything is added to the Trash or taken out of it before you confirm, nothing is deleted and you can check the list again.',
      "The disk is too full for the Trash to work in. Free a few kilobytes elsewhere (delete or move out one small file you don't need), then try again.",
    ],
    [
      'vi',
      'Chỉ các mục có trong danh sách này bị xoá. Nếu Thùng rác có thêm hoặc bớt mục trước khi bạn xác nhận, sẽ không có gì bị xoá và bạn có thể kiểm tra lại danh sách.',
      'Ổ đĩa đầy đến mức Thùng rác không còn chỗ để làm việc. Hãy giải phóng vài kilobyte ở nơi khác (xoá hoặc chuyển đi một file nhỏ không cần), rồi thử lại.',
    ],
  ] as const)('in %s, empties only what is listed and tells a full disk with what to do', async (lang, note, hint) => {
    const core = 'cannot open /home/ann/.local/share/Trash/clarn-expunged: No space left on device (os error 28)';
    const b = new FakeBackend().on('trash_list', () => listing(items)).on('trash_empty', () => ({
      report: { done: 0, freed: 0, failures: [{ name: '', error: core, kind: 'diskFull' as const }] },
      listing: listing(items),
      scan: null,
      disk: { total: 1, free: 0, used: 1 },
    }));
    const shell = await mount(b);
    act(() => shell.updateSettings({ lang }));
    await enterTrash(shell);
    await press(screen.getByTestId('trash-empty'));
    const dialog = screen.getByRole('dialog');
    expect(dialog.querySelector('.note')?.textContent).toBe(note);
    await press(dialog.querySelector('.btn-danger')!);
    const result = screen.getByRole('dialog');
    const failure = result.querySelector('.failures li')!;
    expect(failure.querySelector('p')?.textContent).toBe(hint);
    expect(failure.querySelector('details p')?.textContent).toBe(core);
  });

  // An item whose Trash does not say where it came from (its record is
  // unreadable or missing) is listed, sized and deletable, but never put
  // back: its row says so instead of an origin, and Put back takes only the
  // items that can go back.
  it.each([
    ['en', "Origin unknown: it can't be put back"],
    ['vi', 'Không rõ nơi gốc: không khôi phục được'],
  ] as const)('an item of unknown origin shows that it cannot go back (%s)', async (lang, text) => {
    const unknown = entry('u', { originalPath: null, trashedAt: null, size: 3 * MiB });
    const known = entry('k');
    const b = new FakeBackend()
      .on('trash_list', () => listing([unknown, known]))
      .on('trash_restore', () => new Promise(() => undefined));
    const shell = await mount(b);
    act(() => shell.updateSettings({ lang }));
    await enterTrash(shell);
    const row = document.querySelector('[data-item=u]')!;
    expect(row.querySelector('[data-testid=trash-origin-unknown]')?.textContent).toBe(text);
    expect(row.querySelector('.path')).toBeNull();
    expect(document.querySelector('[data-item=k] [data-testid=trash-origin-unknown]')).toBeNull();
    const restore = screen.getByTestId('trash-restore') as HTMLButtonElement;
    // Chosen alone, it can only be deleted.
    await press(row.querySelector('.trash-body')!);
    expect(restore.disabled).toBe(true);
    expect((screen.getByTestId('trash-delete') as HTMLButtonElement).disabled).toBe(false);
    // Beside an item that can go back, only that one is asked to go back.
    await press(screen.getByTestId('trash-select-all'));
    expect(restore.disabled).toBe(false);
    await press(restore);
    expect(b.calls.find((c) => c.cmd === 'trash_restore')?.args).toEqual({ ids: ['k'] });
  });

  // Put back with a selection that holds items of unknown origin: only the
  // others are asked to go back, and the result names each one left behind
  // and why, after the core's own failures.
  it.each([
    [
      'en',
      'Put back 1 item',
      "Couldn't put back",
      "The Trash doesn't say where it came from, so it stays there. Move it out in the file manager if you need it.",
      'Still in the Trash: 17 items · 17.0 MB',
    ],
    [
      'vi',
      'Đã khôi phục 1 mục',
      'Không khôi phục được',
      'Thùng rác không ghi nơi gốc của mục này nên nó vẫn nằm đó. Nếu cần, hãy tự chuyển nó ra trong trình quản lý file.',
      'Vẫn còn trong Thùng rác: 17 mục · 17.0 MB',
    ],
  ] as const)('names the chosen items of unknown origin that stay in the Trash (%s)', async (lang, title, heading, why, still) => {
    const chosen = [
      entry('u1', { originalPath: null, name: HOSTILE }),
      entry('k1'),
      entry('u2', { originalPath: null, trashedAt: null }),
      entry('k2'),
    ];
    const rest = Array.from({ length: 14 }, (_, i) => entry(`r${i}`));
    const b = new FakeBackend()
      .on('trash_list', () => listing([...chosen, ...rest]))
      .on('trash_restore', () => ({
        report: { done: 1, freed: 0, failures: [{ name: 'k2.txt', error: 'EACCES', kind: 'other' }] },
        listing: listing([chosen[0], chosen[2], chosen[3], ...rest]),
        scan: null,
        disk: { total: 1, free: 1, used: 0 },
      }));
    const shell = await mount(b);
    act(() => shell.updateSettings({ lang }));
    await enterTrash(shell);
    for (const i of chosen) await press(document.querySelector(`[data-item=${i.id}] .trash-body`)!);
    await press(screen.getByTestId('trash-restore'));
    expect(b.calls.find((c) => c.cmd === 'trash_restore')?.args).toEqual({ ids: ['k1', 'k2'] });
    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading', { level: 2 }).textContent).toBe(title);
    expect(result.classList.contains('dialog-warning')).toBe(true);
    expect(screen.getByTestId('trash-result-line').textContent).toBe(still);
    expect(within(result).getByRole('heading', { level: 3 }).textContent).toBe(heading);
    expect(
      [...result.querySelectorAll('.failures li')].map((li) => [li.querySelector('.failure-title')?.textContent, li.querySelector('p')?.textContent]),
    ).toEqual([
      ['k2.txt', 'EACCES'],
      [HOSTILE, why],
      ['u2.txt', why],
    ]);
    expect(screen.getByText(HOSTILE, { selector: '.failures .failure-title' }).tagName).toBe('SPAN');
  });

  // One item put back, and nothing left out: a check, no failures, and the
  // count in its singular form.
  it.each([
    ['en', 'Put back 1 item'],
    ['vi', 'Đã khôi phục 1 mục'],
  ] as const)('a Put back of one item says so in the singular (%s)', async (lang, title) => {
    const b = new FakeBackend()
      .on('trash_list', () => listing(items))
      .on('trash_restore', () => ({
        report: { done: 1, freed: 0, failures: [] },
        listing: listing([items[0]]),
        scan: null,
        disk: { total: 1, free: 1, used: 0 },
      }));
    const shell = await mount(b);
    act(() => shell.updateSettings({ lang }));
    await enterTrash(shell);
    await press(document.querySelector('[data-item=b] .trash-body')!);
    await press(screen.getByTestId('trash-restore'));
    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading', { level: 2 }).textContent).toBe(title);
    expect(result.classList.contains('dialog-warning')).toBe(false);
    expect(result.querySelector('.failures')).toBeNull();
  });

  it.each([
    ['finder', 'reads the Trash through Finder', false],
    ['denied', "can't read the Trash", true],
  ] as const)('shows the banner for access %s on macOS', async (access, text, emptyDisabled) => {
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ os: 'macos' }))
      .on('trash_list', () => listing(items, { access, canDeleteItems: false, canRestore: false }));
    const shell = await mount(b);
    await enterTrash(shell);
    expect(screen.getByTestId('trash-access').textContent).toContain(text);
    expect(screen.getByTestId('trash-access').textContent).toContain('Open Full Disk Access settings');
    expect(screen.queryByTestId('trash-select-all')).toBeNull();
    expect((screen.getByTestId('trash-empty') as HTMLButtonElement).disabled).toBe(emptyDisabled);
  });

  // Here there is no Full Disk Access to give: a Trash that cannot be read
  // (a folder of another owner's, a home on a share that does not answer)
  // is said so with the core's reason, as text, and no settings page that
  // does not exist is offered.
  it.each([
    ['en', "Clarn can't read the Trash, so its items are not shown. Refresh once it can be read."],
    ['vi', 'Clarn không đọc được Thùng rác nên không hiển thị được các mục trong đó. Hãy làm mới khi đọc được.'],
  ] as const)('says plainly, in %s, that a Trash it cannot read is not shown, and why', async (lang, text) => {
    const error = `Error during a \`trash\` operation: cannot open the Trash /home/ann/.local/share/Trash: ${HOSTILE}`;
    const b = new FakeBackend().on('trash_list', () =>
      listing([], { access: 'denied', canDeleteItems: false, canRestore: false, error }),
    );
    const shell = await mount(b);
    act(() => shell.updateSettings({ lang }));
    await enterTrash(shell);
    const banner = screen.getByTestId('trash-access');
    expect(banner.textContent).toBe(text + error);
    expect(screen.getByTestId('trash-access-detail').textContent).toBe(error);
    expect(banner.querySelector('img')).toBeNull();
    expect(within(banner).queryByRole('button')).toBeNull();
    expect(banner.textContent).not.toContain('Full Disk Access');
    expect((screen.getByTestId('trash-empty') as HTMLButtonElement).disabled).toBe(true);
  });

  // The core keeps an outcome for a page loaded again until the page says
  // it has shown it: said once the result is on the screen, never before,
  // and only once.
  it('tells the core it has shown an empty only once its result is on the screen', async () => {
    const emptied = deferred<TrashOutcome>();
    const held = deferred<void>();
    const b = new FakeBackend().on('trash_list', () => listing(items)).on('trash_empty', () => emptied.promise);
    const shell = await mount(b);
    await enterTrash(shell);
    await press(screen.getByTestId('trash-empty'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: /^Empty Trash/ }));
    const call = `fake.${b.calls.findIndex((c) => c.cmd === 'trash_empty') + 1}`;
    // A window test holds results: the answer is taken, nothing is shown.
    window.__clarnTestHooks = { holdResult: () => held.promise };
    try {
      await act(async () => {
        emptied.resolve({ report: { done: 2, freed: 10 * MiB, failures: [] }, listing: listing([]), scan: null, disk: { total: 1, free: 1, used: 0 } });
        await flush();
      });
      expect(screen.getByRole('alertdialog').textContent).toContain('Deleting…');
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(b.shownCalls).toEqual([]);
      await act(async () => {
        held.resolve();
        await flush();
      });
    } finally {
      delete window.__clarnTestHooks;
    }
    expect(within(screen.getByRole('dialog')).getByRole('heading', { level: 2 }).textContent).toBe('Deleted 2 items · 10.0 MB freed');
    expect(b.shownCalls).toEqual([call]);
    // Drawn again (another language), it is not said again.
    act(() => shell.updateSettings({ lang: 'vi' }));
    await act(async () => {
      await flush();
    });
    expect(b.shownCalls).toEqual([call]);
  });

  it('tells the core it has shown a rejected operation once its error is shown', async () => {
    const b = new FakeBackend().on('trash_list', () => listing(items)).on('trash_empty', () => {
      throw 'the Trash changed since it was listed';
    });
    const shell = await mount(b);
    await enterTrash(shell);
    await press(screen.getByTestId('trash-empty'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: /^Empty Trash/ }));
    expect(screen.getByTestId('error-banner').textContent).toContain('the Trash changed since it was listed');
    expect(b.shownCalls).toEqual([`fake.${b.calls.findIndex((c) => c.cmd === 'trash_empty') + 1}`]);
  });

  it('names each volume the listing left out because it does not answer, as text, in the chosen language', async () => {
    const notes = [
      { kind: 'mountNotAnswering', path: '/home/ann/remote' },
      { kind: 'mountNotAnswering', path: `/media/${HOSTILE}` },
      { kind: 'somethingNewer', path: '/media/x' },
    ];
    const b = new FakeBackend().on('trash_list', () => listing(items, { notes } as never));
    const shell = await mount(b);
    await enterTrash(shell);
    const lines = () => screen.getAllByTestId('trash-note').map((n) => n.textContent);
    expect(lines()).toEqual([
      'The Trash on ~/remote is not shown: that disk or network share does not answer. Its items stay where they are; refresh once it is back.',
      `The Trash on /media/${HOSTILE} is not shown: that disk or network share does not answer. Its items stay where they are; refresh once it is back.`,
    ]);
    expect(document.querySelector('[data-testid=trash-note] img')).toBeNull();
    // The rest of the Trash is listed as ever.
    expect(screen.getByTestId('trash-summary').textContent).toBe('2 items · at least 10.0 MB');
    act(() => shell.updateSettings({ lang: 'vi' }));
    expect(lines()[0]).toBe(
      'Thùng rác trên ~/remote không được hiển thị: ổ đĩa hoặc thư mục mạng đó không phản hồi. Các mục trong đó vẫn nằm nguyên chỗ cũ; hãy làm mới khi nó hoạt động trở lại.',
    );
  });

  // An item that another copy of Clarn left in its folder is named by its
  // name and place, as text (a name may hold markup), with what to do, in
  // the chosen language.
  it('names an item another copy of Clarn left in its folder, as text, in the chosen language', async () => {
    const path = `/home/ann/.local/share/Trash/clarn-expunged/taking-x/${HOSTILE}`;
    const notes = [{ kind: 'heldElsewhere', path, name: HOSTILE }];
    const b = new FakeBackend().on('trash_list', () => listing(items, { notes } as never));
    const shell = await mount(b);
    await enterTrash(shell);
    const lines = () => screen.getAllByTestId('trash-note').map((n) => n.textContent);
    expect(lines()).toEqual([
      `Another copy of Clarn, perhaps in a sandbox or on another computer, was cut short while moving “${HOSTILE}” and left it in its own folder of the Trash: ~/.local/share/Trash/clarn-expunged/taking-x/${HOSTILE}. Clarn leaves it there untouched, as that copy may still be at work on it. If no other copy of Clarn is running, move it back into the Trash's “files” folder, or to where it belongs, in the file manager.`,
    ]);
    expect(document.querySelector('[data-testid=trash-note] img')).toBeNull();
    act(() => shell.updateSettings({ lang: 'vi' }));
    expect(lines()[0]).toContain(`đã bị ngắt giữa chừng khi đang chuyển “${HOSTILE}”`);
    expect(lines()[0]).toContain('hãy dùng trình quản lý file để chuyển nó về thư mục “files” của Thùng rác');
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
    // The rest come into the page when opened.
    const more = dialog.querySelector('details')!;
    expect(more.querySelectorAll('li')).toHaveLength(0);
    await act(async () => {
      more.open = true;
      fireEvent(more, new Event('toggle'));
      await flush();
    });
    expect([...more.querySelectorAll('li .confirm-name')].map((e) => e.firstChild?.textContent)).toEqual(
      ['i8.txt', 'i9.txt', 'i10.txt', 'i11.txt'],
    );
    expect(within(dialog).getByRole('button', { name: 'Empty Trash · 12.0 MB' })).toBeTruthy();
  });
});

describe('Trash view with many items', () => {
  const COUNT = 12_000;
  const many = Array.from({ length: COUNT }, (_, i) => entry(`m${i}`, { size: 1024 }));
  const rowsInPage = () => [...document.querySelectorAll<HTMLElement>('[data-item]')];
  const positionOf = (el: Element | null) => el?.closest('[data-item]')?.getAttribute('aria-posinset');

  async function mountMany() {
    const b = new FakeBackend().on('trash_list', () => listing(many)).on('trash_restore', () => new Promise(() => undefined));
    const shell = await mount(b);
    await enterTrash(shell);
    return b;
  }

  it('puts only a page of rows into the page, each telling its place in the whole list', async () => {
    await mountMany();
    const rows = rowsInPage();
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThanOrEqual(60);
    const list = screen.getByRole('list');
    expect(list.getAttribute('aria-label')).toBe('Trash');
    rows.forEach((row, i) => {
      expect(row.getAttribute('aria-setsize')).toBe(String(COUNT));
      expect(row.getAttribute('aria-posinset')).toBe(String(i + 1));
      expect(row.getAttribute('data-item')).toBe(`m${i}`);
    });
    expect(screen.getByTestId('trash-summary').textContent).toBe('12000 items · 11.7 MB');
  });

  it('selects all 12,000, counts them, and puts them all back in the listing order', async () => {
    const b = await mountMany();
    await press(screen.getByTestId('trash-select-all'));
    expect(screen.getByTestId('trash-selection').textContent).toBe('12000 selected · 11.7 MB');
    expect(rowsInPage().every((r) => r.classList.contains('selected'))).toBe(true);
    // A row in the page leaves the selection, and the box for all shows a part.
    await press(rowsInPage()[1].querySelector('input')!);
    expect(screen.getByTestId('trash-selection').textContent).toBe('11999 selected · 11.7 MB');
    const all = screen.getByTestId('trash-select-all') as HTMLInputElement;
    expect([all.checked, all.indeterminate]).toEqual([false, true]);
    await press(screen.getByTestId('trash-restore'));
    const ids = (b.calls.find((c) => c.cmd === 'trash_restore')?.args as { ids: string[] }).ids;
    expect(ids).toHaveLength(COUNT - 1);
    expect(ids.slice(0, 3)).toEqual(['m0', 'm2', 'm3']);
    expect(ids[ids.length - 1]).toBe(`m${COUNT - 1}`);
  });

  it('the keyboard reaches every row in order, the last one included, with one Tab stop for the list', async () => {
    await mountMany();
    const tabbable = () => [...document.querySelectorAll<HTMLElement>('.trash-list [tabindex="0"]')].map(positionOf);
    // One row's controls (check box and "Show in …") take part in the Tab order.
    expect(tabbable()).toEqual(['1', '1']);
    const first = rowsInPage()[0].querySelector('input')!;
    first.focus();
    const key = async (k: string) =>
      act(async () => {
        fireEvent.keyDown(document.activeElement!, { key: k });
        await flush();
      });
    await key('ArrowDown');
    expect(positionOf(document.activeElement)).toBe('2');
    expect(document.activeElement?.tagName).toBe('INPUT');
    await key('End');
    expect(positionOf(document.activeElement)).toBe(String(COUNT));
    expect(document.activeElement?.getAttribute('aria-label')).toBe(`m${COUNT - 1}.txt`);
    expect(rowsInPage().length).toBeLessThanOrEqual(60);
    expect(tabbable()).toEqual([String(COUNT), String(COUNT)]);
    await key('ArrowUp');
    expect(positionOf(document.activeElement)).toBe(String(COUNT - 1));
    // Space on the focused box selects that row, far from the first page.
    await press(document.activeElement!);
    expect(screen.getByTestId('trash-selection').textContent).toBe('1 selected · 1 KB');
    await key('Home');
    expect(positionOf(document.activeElement)).toBe('1');
  });
});
