import { act, cleanup, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from '../../app/App';
import { createApi } from '../../lib/api';
import type { Backend } from '../../lib/backend';
import { createDemoBackend } from '../../lib/demo';
import { Shell } from '../../app/shell';
import { HOSTILE, mountApp, press, showView, typeInto } from '../../testing/app';
import { appInfo, deferred, FakeBackend, flush, memoryStorage, recordingTracker } from '../../testing/support';
import { entry, GiB, listing } from '../../testing/fixtures';
import type { AppListing, InstalledApp, UninstallOutcome } from '../../lib/types';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});


const UNSUPPORTED: AppListing = { supported: false, fullAccess: true, apps: [] };

describe('uninstall view on this system', () => {
  it('lists on entry and shows only its heading, Refresh and the unsupported card', async () => {
    const answer = deferred<AppListing>();
    const b = new FakeBackend().on('uninstall_list', () => answer.promise);
    const shell = await mountApp(b);
    await showView(shell, { name: 'uninstall' });
    expect(screen.getByTestId('uninstall-subtitle').textContent).toBe('Reading your apps…');
    expect(screen.getByTestId('uninstall-loading').textContent).toBe('Reading your apps…');
    const refresh = screen.getByTestId('uninstall-refresh') as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector('.spinner')).not.toBeNull();

    await act(async () => {
      answer.resolve(UNSUPPORTED);
      await flush();
    });
    const view = document.querySelector('.uninstall-view')!;
    expect([...view.children].map((c) => c.textContent)).toEqual([
      'Uninstall appsRefresh',
      "Clarn can't uninstall apps on this system yet. Use your system's software manager.",
    ]);
    expect(screen.getByTestId('uninstall-unsupported').querySelector('svg')).not.toBeNull();
    expect(refresh.disabled).toBe(false);
    expect(b.count('uninstall_sizes')).toBe(0);

    // The listing survives a change of view; Refresh asks again.
    await showView(shell, { name: 'overview' });
    await showView(shell, { name: 'uninstall' });
    expect(b.count('uninstall_list')).toBe(1);
    b.on('uninstall_list', () => UNSUPPORTED);
    await press(screen.getByTestId('uninstall-refresh'));
    expect(b.count('uninstall_list')).toBe(2);
  });

  it('sends a failed listing to the error banner and waits while other work runs', async () => {
    const b = new FakeBackend().on('uninstall_list', () => Promise.reject('state lock poisoned'));
    const shell = await mountApp(b);
    await showView(shell, { name: 'uninstall' });
    expect(screen.getByTestId('error-banner').textContent).toContain('state lock poisoned');
    expect(screen.getByTestId('uninstall-loading')).toBeTruthy();
    const refresh = screen.getByTestId('uninstall-refresh') as HTMLButtonElement;
    expect(refresh.disabled).toBe(false);
    for (const busy of [
      { cleaning: true },
      { trashOp: 'empty' as const },
      { progress: { running: true, done: 0, total: 3, entries: {} } },
    ]) {
      act(() => shell.update(busy));
      expect(refresh.disabled).toBe(true);
      act(() => shell.update({ cleaning: false, trashOp: null, progress: { running: false, done: 0, total: 0, entries: {} } }));
      expect(refresh.disabled).toBe(false);
    }
  });

  it('reports apps left in place and failed items as text, and offers to delete what moved', async () => {
    const app: InstalledApp = {
      id: 'x1',
      name: HOSTILE,
      bundleId: null,
      version: null,
      path: '/opt/x',
      lastUsed: null,
      running: false,
      forAllUsers: false,
      publisher: null,
      appSize: null,
      dataSize: null,
      linkTarget: null,
    };
    const outcome: UninstallOutcome = {
      report: {
        removed: [{ id: 'x1', name: HOSTILE, freed: GiB, items: 3, left: 1 }],
        freed: GiB,
        failures: [{ id: 'i2', title: 'cache', path: '/home/ann/.cache/x', error: 'refused: not in a folder where apps keep their data', kind: null }],
        skippedItems: [],
        skippedApps: [{ id: 'ghost', name: 'ghost', reason: 'notListed', detail: 'not in the last listing', moved: [] }],
        trashIds: ['t1'],
        background: false,
        trashHasContainers: true,
        leftovers: [],
      },
      listing: { supported: true, fullAccess: false, apps: [] },
      scan: null,
      disk: { total: 100, free: 60, used: 40 },
    };
    const b = new FakeBackend()
      .on('uninstall_list', () => ({ supported: true, fullAccess: false, apps: [app] }))
      .on('uninstall_sizes', () => {
        b.emit('uninstall-size', { id: 'x1', appSize: 3 * GiB, dataSize: null });
        return [];
      })
      .on('uninstall_preview', () => [
        { appId: 'x1', command: null, items: [{ id: 'i0', path: '/opt/x', place: 'opt', reason: 'app', size: 3 * GiB, checked: true, sharedWith: [], system: false, admin: false, background: false, app: true }] },
      ])
      .on('uninstall_apps', () => outcome)
      .on('trash_list', () => listing([entry('t1', { name: 'x-cache' }), entry('t2')]));
    const shell = await mountApp(b);
    await showView(shell, { name: 'uninstall' });
    expect(screen.getByTestId('uninstall-fda').textContent).toBe('Some sizes need Full Disk Access to be measured.');
    const row = document.querySelector('[data-app=x1]') as HTMLElement;
    expect(row.querySelector('.app-name')?.textContent).toBe(HOSTILE);
    expect(row.querySelector('img')).toBeNull();
    expect(row.querySelector('.app-sizes')?.textContent).toBe('App 3.0 GB');
    await press(row.querySelector('input')!);
    expect(within(row).getByTestId('app-preview').textContent).toContain(`Nothing else found for ${HOSTILE}.`);
    await press(screen.getByTestId('uninstall-cta'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Uninstall' }));
    expect(b.calls.find((c) => c.cmd === 'uninstall_apps')?.args).toEqual({ appIds: ['x1'], itemIds: [] });

    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading', { level: 2 }).textContent).toBe(`Uninstalled ${HOSTILE}`);
    expect(result.textContent).toContain(`${HOSTILE}: 1 items were left in place.`);
    expect(screen.getByTestId('uninstall-skipped').textContent).toBe(
      'Left in placeghostNo longer in the list; refresh and try again.',
    );
    expect(screen.getByTestId('uninstall-failures').textContent).toBe(
      "Couldn't cleancacherefused: not in a folder where apps keep their data",
    );
    expect(result.querySelector('img')).toBeNull();
    await press(screen.getByTestId('delete-moved'));
    const confirm = screen.getByRole('dialog');
    expect(within(confirm).getByRole('heading').textContent).toBe('Delete 1 items permanently?');
    expect(confirm.textContent).toContain('x-cache');
    expect(confirm.textContent).toContain('Some of these are app containers or app groups');
  });
});

// Where uninstalling works, driven by the demonstration back end's apps.
describe('uninstall view with apps', () => {
  async function mountDemo() {
    vi.useFakeTimers();
    const demo = createDemoBackend({ apps: true });
    const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
    const backend: Backend = {
      demo: false,
      invoke: (cmd, args) => {
        calls.push({ cmd, args });
        return cmd === 'app_info' ? Promise.resolve(appInfo({ home: '/home/demo' })) : demo.invoke(cmd, args);
      },
      listen: (event, handler) => demo.listen(event, handler),
      follow: () => null,
      answerWaiting: () => false,
      callOf: () => null,
      shown: () => undefined,
    };
    const tracker = recordingTracker();
    const shell = new Shell(createApi(backend), tracker, {
      storage: memoryStorage(),
      window: null,
      document,
      navigatorLanguage: 'en-US',
    });
    render(<App shell={shell} />);
    await settle(() => shell.start());
    return { shell, calls, tracker };
  }

  // Lets the demo's timers and every answer run until nothing is pending.
  async function settle(step: () => unknown = () => undefined) {
    await act(async () => {
      step();
      await flush();
    });
    // Effects that ran at the end of a round may have set new timers.
    do {
      await act(async () => {
        await vi.runAllTimersAsync();
        await flush();
      });
    } while (vi.getTimerCount() > 0);
  }

  const names = () =>
    [...screen.getByTestId('app-list').querySelectorAll('[data-app]')].map((r) => r.querySelector('.app-name')?.textContent);

  it('lists apps with their sizes, previews a chosen app and uninstalls it with its checked items', async () => {
    const { shell, calls, tracker } = await mountDemo();
    await settle(() => shell.setView({ name: 'uninstall' }));
    expect(screen.getByTestId('uninstall-subtitle').textContent).toBe('4 apps');
    // Where apps can be removed, the intro says what goes with them.
    expect(document.querySelector('.uninstall-view .intro')?.textContent).toMatch(/^Removes an app together with/);
    expect(calls.filter((c) => c.cmd === 'uninstall_sizes')).toHaveLength(1);
    expect(names()).toEqual(['Android Studio', 'Spotify', 'Slack', 'Zoom']);
    const studio = document.querySelector('[data-app=a3]') as HTMLElement;
    expect(studio.querySelector('.app-sizes')?.textContent).toBe('App 2.6 GB · Data 7.9 GB');
    expect(within(studio).getByText('All users').getAttribute('title')).toBe(
      'Installed for every user of this computer; removing it may ask for your password.',
    );
    expect(within(document.querySelector('[data-app=a1]') as HTMLElement).getByText('Running')).toBeTruthy();

    // Sorting and searching.
    await press(screen.getByRole('button', { name: 'Name' }));
    expect(names()).toEqual(['Android Studio', 'Slack', 'Spotify', 'Zoom']);
    await press(screen.getByRole('button', { name: 'Last used' }));
    expect(names()).toEqual(['Android Studio', 'Zoom', 'Spotify', 'Slack']);
    await typeInto(screen.getByTestId('uninstall-search'), 'google');
    expect(names()).toEqual(['Android Studio']);

    // Choosing previews; the preview's items can be chosen too.
    await press(studio.querySelector('.app-body')!);
    expect(within(studio).getByTestId('preview-loading').textContent).toBe(
      'Looking for what Android Studio leaves behind…',
    );
    await settle();
    expect(tracker.events.map((e) => e.name)).toContain('uninstall_preview');
    const items = [...studio.querySelectorAll<HTMLElement>('[data-item]')];
    expect(items.map((i) => i.querySelector('.item-path')?.textContent)).toEqual([
      '/opt/android-studio',
      '~/.config/android-studio',
      '~/.cache/android-studio',
      '~/.android',
      '/etc/udev/rules.d/51-android.rules',
    ]);
    const appBox = items[0].querySelector('input') as HTMLInputElement;
    expect([appBox.checked, appBox.disabled, appBox.title]).toEqual([true, true, 'Always removed with the app']);
    expect(items[3].querySelector('.item-meta')?.textContent).toBe(
      'A helper of the app~Check firstAlso used by Flutter',
    );
    expect((items[3].querySelector('input') as HTMLInputElement).checked).toBe(false);
    expect(screen.getByTestId('uninstall-selection').textContent).toBe('1 selected · 10.5 GB');
    await press(items[1].querySelector('input')!);
    expect(screen.getByTestId('uninstall-selection').textContent).toBe('1 selected · 8.1 GB');

    await press(screen.getByTestId('uninstall-cta'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Uninstall Android Studio?');
    expect(dialog.textContent).toContain('8.1 GB goes to the Trash.');
    expect(dialog.textContent).toContain('Some items are installed for all users; you may be asked for your password.');
    expect(dialog.textContent).toContain('Everything goes to the Trash, so you can still put it back.');
    await press(within(dialog).getByRole('button', { name: 'Uninstall' }));
    expect(within(screen.getByRole('alertdialog')).getByRole('heading').textContent).toBe('Uninstalling…');
    await settle();
    expect(calls.find((c) => c.cmd === 'uninstall_apps')?.args).toEqual({
      appIds: ['a3'],
      itemIds: ['a3i2', 'a3i4'],
    });
    expect(tracker.events.map((e) => e.name)).toContain('uninstall_done');
    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading').textContent).toBe('Uninstalled Android Studio');
    expect(screen.getByTestId('uninstall-freed').textContent).toBe('8.1 GB moved to the Trash.');
    expect(result.textContent).toContain('Empty the Trash to get the space back.');
    await press(within(result).getByRole('button', { name: 'Close' }));

    // Gone from the list; what was kept is offered as leftovers.
    await typeInto(screen.getByTestId('uninstall-search'), '');
    expect(screen.getByTestId('uninstall-subtitle').textContent).toBe('3 apps');
    expect(names()).not.toContain('Android Studio');
    const leftovers = screen.getByTestId('leftovers');
    expect([...leftovers.querySelectorAll('.item-path')].map((p) => p.textContent)).toEqual([
      '~/.config/android-studio',
      '~/.android',
    ]);
    await press(leftovers.querySelector('[data-item=a3i3] input')!);
    await press(screen.getByTestId('leftovers-cta'));
    expect(screen.getByRole('dialog').textContent).toContain('3.1 GB goes to the Trash.');
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Remove' }));
    await settle();
    expect(calls.find((c) => c.cmd === 'uninstall_leftovers')?.args).toEqual({ itemIds: ['a3i3'] });
    expect(within(screen.getByRole('dialog')).getByRole('heading').textContent).toBe('Removed 1 leftovers');
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    expect([...screen.getByTestId('leftovers').querySelectorAll('.item-path')].map((p) => p.textContent)).toEqual([
      '~/.config/android-studio',
    ]);
  });

  it('waits for a running app to quit and lets the user stop waiting', async () => {
    const { shell, calls } = await mountDemo();
    await settle(() => shell.setView({ name: 'uninstall' }));
    const slack = document.querySelector('[data-app=a1]') as HTMLElement;
    await press(slack.querySelector('input')!);
    await settle();
    expect(within(slack).getByText('Starts with your computer').closest('[data-item]')?.querySelector('.item-meta')?.textContent).toBe(
      'Starts with your computerautostartBackground',
    );
    await press(screen.getByTestId('uninstall-cta'));
    expect(screen.getByRole('dialog').textContent).toContain('Slack is running. Clarn asks it to quit first.');
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Uninstall' }));
    await act(async () => {
      await vi.advanceTimersToNextTimerAsync();
      await flush();
    });
    const overlay = screen.getByRole('alertdialog');
    expect(within(overlay).getByRole('heading').textContent).toBe('Waiting for Slack to quit…');
    // Nothing else that changes files may start meanwhile.
    expect((screen.getByTestId('uninstall-refresh') as HTMLButtonElement).disabled).toBe(true);
    const stop = screen.getByTestId('stop-waiting') as HTMLButtonElement;
    await press(stop);
    expect(stop.disabled).toBe(true);
    expect(calls.filter((c) => c.cmd === 'uninstall_stop_waiting')).toHaveLength(1);
    await settle();
    const result = screen.getByRole('dialog');
    expect(within(result).getByRole('heading').textContent).toBe('Uninstalled Slack');
    expect(result.textContent).toContain('Starts in the background; removing it stops it at the next login.');
  });
});
