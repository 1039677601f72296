import { act, cleanup, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { entry, listing, MiB } from '../../testing/fixtures';
import { HOSTILE, mountApp, press } from '../../testing/app';
import { deferred, FakeBackend, flush } from '../../testing/support';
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
