import { act, cleanup, fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MiB, portEntry, stopResult } from '../../testing/fixtures';
import { HOSTILE, mountApp, press, pressBeforeFrame, showView, typeInto } from '../../testing/app';
import { deferred, FakeBackend, flush, holdFrames } from '../../testing/support';
import type { PortEntry, StopAnswer } from '../../lib/types';

// The clock stands still at NOW in every test, so that a process's time up
// does not depend on how long a busy machine takes to get to the test.
const NOW = 1_700_000_000;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW * 1000, toFake: ['Date'] });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const vite = portEntry(5173, 4242, {
  name: 'node',
  kind: 'vite',
  cwd: '/home/ann/Projects/site',
  addresses: ['0.0.0.0', '::'],
  address: '0.0.0.0',
  command: 'node node_modules/.bin/vite --host',
  startedAt: NOW - 3 * 3600 - 20 * 60,
  memory: 180 * MiB,
});
const api = portEntry(3000, 5120, { name: 'python3', kind: 'python', cwd: '/home/ann', startedAt: 0, memory: 0 });
const postgres = portEntry(5432, 812, {
  name: 'postgres',
  kind: 'postgres',
  cwd: '/var/lib/postgresql',
  user: 'postgres',
  mine: false,
  lock: 'otherUser',
});
const proxy = portEntry(6379, 1399, {
  name: 'docker-proxy',
  kind: 'docker',
  lock: 'docker',
  cwd: null,
  user: 'root',
  mine: false,
  containers: ['cache'],
});
const sync = portEntry(22000, 2210, { name: HOSTILE, kind: 'other', cwd: '/home/ann', command: HOSTILE });

function listing(): PortEntry[] {
  return [api, vite, proxy, postgres, sync];
}

describe('ports view', () => {
  it('lists on entry and draws each row with its facts, as text', async () => {
    const d = deferred<PortEntry[]>();
    const b = new FakeBackend().on('list_ports', () => d.promise).on('reveal', () => null);
    await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    expect(screen.getByTestId('ports-subtitle').textContent).toBe('Looking for open ports…');
    expect(screen.getByTestId('ports-loading')).toBeTruthy();
    expect((screen.getByTestId('ports-refresh') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      d.resolve(listing());
      await flush();
    });
    expect(screen.getByTestId('ports-subtitle').textContent).toBe('3 dev ports · updates every few seconds');
    const rows = [...screen.getByTestId('port-list').querySelectorAll('[data-port]')] as HTMLElement[];
    expect(rows.map((r) => r.dataset.port)).toEqual(['3000', '5173', '6379']);

    const v = rows[1];
    expect(v.querySelector('.port-number')?.getAttribute('title')).toBe('0.0.0.0, ::');
    expect(v.querySelector('.port-name')?.textContent).toBe('node');
    expect(within(v).getByText('Vite').className).toContain('badge');
    const address = v.querySelector('.port-address') as HTMLElement;
    expect(address.textContent).toBe('0.0.0.0');
    expect(address.getAttribute('title')).toBe(
      'Listens on every network interface: other devices on your network may reach it.',
    );
    expect(address.querySelector('svg')).not.toBeNull();
    expect(v.querySelector('.port-facts')?.textContent).toBe('up 3 h 20 min · 180.0 MB · PID 4242');
    expect(v.querySelector('.port-command')?.textContent).toBe('node node_modules/.bin/vite --host');
    const folder = within(v).getByRole('button', { name: '~/Projects/site' });
    await press(folder);
    expect(b.calls.find((c) => c.cmd === 'reveal')?.args).toEqual({ path: '/home/ann/Projects/site' });
    expect(within(v).getByRole('button', { name: 'Stop…' })).toBeTruthy();

    // No start time and no memory: only the process id.
    expect(rows[0].querySelector('.port-facts')?.textContent).toBe('PID 5120');
    expect(rows[0].querySelector('.port-address')?.getAttribute('title')).toBe('127.0.0.1');

    const docker = rows[2];
    expect(within(docker).queryByText('Docker', { selector: '.badge-kind' })).toBeNull();
    const badge = docker.querySelector('.badge-lock') as HTMLElement;
    expect(badge.textContent).toBe('Docker');
    expect(badge.querySelector('svg')).toBeNull();
    expect(docker.querySelector('.port-facts')?.textContent).toContain('· root');
    expect(docker.querySelector('.port-docker')?.textContent).toBe(
      'Container: cache · To free the port, stop the container: docker stop cache',
    );
    expect(within(docker).queryByRole('button', { name: 'Stop…' })).toBeNull();
    expect(docker.querySelector('.port-locked')).not.toBeNull();
  });

  it('shows the others with the switch, locked with their explanation, and names them as text', async () => {
    const b = new FakeBackend().on('list_ports', () => listing());
    await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    const toggle = screen.getByTestId('ports-show-all') as HTMLInputElement;
    expect(toggle.closest('label')?.textContent).toBe('Show other apps, system & other users2');
    await press(toggle);
    const rows = [...screen.getByTestId('port-list').querySelectorAll('[data-port]')] as HTMLElement[];
    expect(rows.map((r) => r.dataset.port)).toEqual(['3000', '5173', '6379', '5432', '22000']);
    const pg = rows[3];
    const badge = pg.querySelector('.badge-lock') as HTMLElement;
    expect(badge.textContent).toBe('Other user');
    expect(badge.querySelector('svg')).not.toBeNull();
    expect(badge.getAttribute('title')).toBe('Runs as another user (postgres). Clarn only stops your own processes.');
    expect(pg.querySelector('.port-locked')?.getAttribute('title')).toBe(badge.getAttribute('title'));
    expect(pg.querySelector('.port-facts')?.textContent).toContain('· postgres');
    expect(rows[4].querySelector('.port-name')?.textContent).toBe(HOSTILE);
    expect(rows[4].querySelector('img')).toBeNull();
    // A kind "other" gets no kind badge.
    expect(rows[4].querySelector('.badge-kind')).toBeNull();
  });

  it('searches by port digits among every entry, and by words among the dev entries', async () => {
    const b = new FakeBackend().on('list_ports', () => listing());
    await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    const search = screen.getByTestId('ports-search');
    const shown = () =>
      [...document.querySelectorAll('[data-testid=port-list] [data-port]')].map((r) => (r as HTMLElement).dataset.port);
    await typeInto(search, '5432');
    expect(shown()).toEqual(['5432']);
    await typeInto(search, '5');
    expect(shown()).toEqual(['5173', '5432']);
    await typeInto(search, 'projects');
    expect(shown()).toEqual(['5173']);
    await typeInto(search, 'nothing like it');
    expect(shown()).toEqual([]);
    expect(screen.getByTestId('ports-no-match').textContent).toBe('Nothing matches.');
    expect(screen.queryByTestId('ports-empty')).toBeNull();
  });

  it('without dev servers offers the hidden ones', async () => {
    const b = new FakeBackend().on('list_ports', () => [postgres, sync]);
    await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    expect(screen.getByTestId('ports-subtitle').textContent).toBe('0 dev ports · updates every few seconds');
    const empty = screen.getByTestId('ports-empty');
    expect(empty.textContent).toContain('No dev servers listening');
    expect(empty.textContent).toContain('Start one and it shows up here within a few seconds.');
    await press(within(empty).getByRole('button', { name: '2 more belong to other apps, the system or other users.' }));
    expect((screen.getByTestId('ports-show-all') as HTMLInputElement).checked).toBe(true);
    expect(document.querySelectorAll('[data-port]')).toHaveLength(2);
  });

  it('lists again every 3 seconds while open, and stops when the view is left', async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ now: NOW * 1000, toFake: ['Date', 'setInterval', 'clearInterval'] });
    let round = 0;
    const b = new FakeBackend().on('list_ports', () => (++round === 1 ? [vite] : [vite, api]));
    const shell = await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    expect(b.count('list_ports')).toBe(1);
    expect(screen.getByTestId('ports-subtitle').textContent).toBe('1 dev port · updates every few seconds');
    await act(async () => {
      vi.advanceTimersByTime(2999);
      await flush();
    });
    expect(b.count('list_ports')).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
      await flush();
    });
    expect(b.count('list_ports')).toBe(2);
    expect(screen.getByTestId('ports-subtitle').textContent).toBe('2 dev ports · updates every few seconds');
    // A silent round shows no spinner and no error.
    b.on('list_ports', () => Promise.reject('boom'));
    await act(async () => {
      vi.advanceTimersByTime(3000);
      await flush();
    });
    expect(screen.queryByTestId('error-banner')).toBeNull();
    await act(async () => {
      shell.setView({ name: 'overview' });
      await flush();
    });
    await act(async () => {
      vi.advanceTimersByTime(30_000);
      await flush();
    });
    expect(b.count('list_ports')).toBe(3);
  });

  it('stops one process after confirming, with the overlay meanwhile and the result after', async () => {
    const stop = deferred<StopAnswer>();
    const b = new FakeBackend().on('list_ports', () => listing()).on('stop_port', () => stop.promise);
    const shell = await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    const row = document.querySelector('[data-port="5173"]') as HTMLElement;
    await press(within(row).getByRole('button', { name: 'Stop…' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Stop node on port 5173?');
    expect(dialog.textContent).toContain('Clarn sends it the stop signal (SIGTERM)');
    const facts = [...dialog.querySelectorAll('dt, dd')].map((x) => x.textContent);
    expect(facts).toEqual([
      'Process',
      'node · Vite · PID 4242',
      'Port',
      '5173 (0.0.0.0, ::)',
      'Folder',
      '~/Projects/site',
      'Command',
      'node node_modules/.bin/vite --host',
    ]);
    expect(document.activeElement?.textContent).toBe('Cancel');
    await press(within(dialog).getByRole('button', { name: 'Stop' }));
    expect(b.calls.find((c) => c.cmd === 'stop_port')?.args).toEqual({ id: vite.id, force: false });
    const overlay = screen.getByRole('alertdialog');
    expect(overlay.textContent).toBe('Stopping node…Waiting up to 5 seconds for it to exit.');
    expect((screen.getByTestId('ports-refresh') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      stop.resolve({ result: stopResult(vite), listing: [api] });
      await flush();
    });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    const results = screen.getByTestId('ports-results');
    expect(results.textContent).toBe('Stopped node. Port 5173 is free.');
    expect(results.className).toContain('banner-ok');
    expect(document.querySelector('[data-port="5173"]')).toBeNull();
    expect(b.tracked().filter((e) => e.name === 'port_stop')).toHaveLength(1);
    await press(within(results).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('ports-results')).toBeNull();
    expect(shell.get().error).toBeNull();
  });

  it('offers Force stop… for a process still running, and forces it after its own confirmation', async () => {
    const b = new FakeBackend()
      .on('list_ports', () => listing())
      .on('stop_port', (a) => ({
        result: stopResult(vite, { outcome: a.force ? 'stopped' : 'still_running', portFree: !!a.force }),
        listing: listing(),
      }));
    await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    await press(within(document.querySelector('[data-port="5173"]') as HTMLElement).getByRole('button', { name: 'Stop…' }));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Stop' }));
    const results = screen.getByTestId('ports-results');
    expect(results.textContent).toContain('node is still running after 5 seconds.');
    expect(results.className).toContain('banner-warning');
    await press(within(results).getByRole('button', { name: 'Force stop…' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Force stop node?');
    expect(dialog.textContent).toContain('Force stop ends it at once (SIGKILL)');
    await press(within(dialog).getByRole('button', { name: 'Force stop' }));
    expect(b.calls.filter((c) => c.cmd === 'stop_port').map((c) => c.args.force)).toEqual([false, true]);
    expect(screen.getByTestId('ports-results').textContent).toBe('Stopped node. Port 5173 is free.');
  });

  it('frees a port by number: a bad number, nothing there, a locked holder, two holders stopped in turn', async () => {
    const twin = portEntry(5173, 4300, { name: 'node', kind: 'node', cwd: '/home/ann/Projects/site' });
    const b = new FakeBackend()
      .on('list_ports', () => [...listing(), twin])
      .on('stop_port', (a) => ({ result: stopResult(a.id === vite.id ? vite : twin), listing: [] }));
    await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    const field = screen.getByTestId('free-port-input') as HTMLInputElement;
    const button = screen.getByTestId('free-port') as HTMLButtonElement;
    expect(field.getAttribute('placeholder')).toBe('3000');
    expect(button.disabled).toBe(true);
    const before = b.count('list_ports');

    await typeInto(field, '70000');
    await press(button);
    expect(screen.getByTestId('ports-banner').textContent).toBe('Enter a port between 1 and 65535.');
    expect(b.count('list_ports')).toBe(before);

    await typeInto(field, '8080');
    await press(button);
    expect(screen.getByTestId('ports-banner').textContent).toBe('Nothing Clarn can see is listening on port 8080.');
    expect(screen.getByTestId('ports-banner').className).toContain('banner-info');

    await typeInto(field, '5432');
    await press(button);
    expect(screen.getByTestId('ports-banner').textContent).toBe(
      "Port 5432 is held by postgres, which Clarn won't stop. Runs as another user (postgres). Clarn only stops your own processes.",
    );
    await press(within(screen.getByTestId('ports-banner')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('ports-banner')).toBeNull();

    await typeInto(field, '5173');
    await act(async () => {
      fireEvent.submit(field.closest('form')!);
      await flush();
    });
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading', { level: 2 }).textContent).toBe('Stop 2 processes on port 5173?');
    expect(dialog.querySelectorAll('.stop-facts')).toHaveLength(2);
    await press(within(dialog).getByRole('button', { name: 'Stop' }));
    expect(b.calls.filter((c) => c.cmd === 'stop_port').map((c) => c.args.id)).toEqual([vite.id, twin.id]);
    expect([...screen.getByTestId('ports-results').querySelectorAll('li')].map((l) => l.textContent)).toEqual([
      'Stopped node. Port 5173 is free.',
      'Stopped node. Port 5173 is free.',
    ]);
  });

  // Where the keyboard focus is after a stop: back on the row's Stop… while
  // the process is still there, else on the view's heading, never on the
  // page itself. On a busy machine the confirmation is pressed, and the stop
  // answers, before the page has drawn a frame: the dialogs close before
  // any of their after-frame work ran.
  it.each([
    ['gone, the page drawing each dialog', false, false],
    ['gone, confirmed and answered before a frame', true, false],
    ['still running, the page drawing each dialog', false, true],
    ['still running, confirmed and answered before a frame', true, true],
  ])('puts the focus where it can go on after a stop: %s', async (_, busy, outlives) => {
    const stop = deferred<StopAnswer>();
    const b = new FakeBackend().on('list_ports', () => listing()).on('stop_port', () => stop.promise);
    await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    const frames = busy ? holdFrames() : null;
    // A press focuses the button it lands on.
    const pressAt = busy
      ? pressBeforeFrame
      : async (el: HTMLElement) => {
          el.focus();
          await press(el);
        };
    const opener = within(document.querySelector('[data-port="5173"]') as HTMLElement).getByRole('button', {
      name: 'Stop…',
    });
    await pressAt(opener);
    await pressAt(within(screen.getByRole('dialog')).getByRole('button', { name: 'Stop' }));
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    const answer = outlives
      ? { result: stopResult(vite, { outcome: 'still_running', portFree: false }), listing: listing() }
      : { result: stopResult(vite), listing: [api] };
    if (busy) {
      stop.resolve(answer);
      await flush();
    } else {
      await act(async () => {
        stop.resolve(answer);
        await flush();
      });
    }
    frames?.release();
    await act(flush);
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByTestId('ports-results')).toBeTruthy();
    const row = document.querySelector('[data-port="5173"]');
    expect(document.activeElement).toBe(
      outlives ? within(row as HTMLElement).getByRole('button', { name: 'Stop…' }) : screen.getByRole('heading', { level: 1 }),
    );
  });

  it('keeps the focus in the view when the periodic listing drops the row it went back to', async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ now: NOW * 1000, toFake: ['Date', 'setInterval', 'clearInterval'] });
    let shown = listing();
    const b = new FakeBackend().on('list_ports', () => shown);
    await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    const opener = within(document.querySelector('[data-port="5173"]') as HTMLElement).getByRole('button', {
      name: 'Stop…',
    });
    opener.focus();
    await press(opener);
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    expect(document.activeElement).toBe(opener);
    // The server ends on its own; the next round no longer lists it.
    shown = [api];
    await act(async () => {
      vi.advanceTimersByTime(3000);
      await flush();
    });
    expect(document.querySelector('[data-port="5173"]')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
  });

  it('reads in Vietnamese after the switch', async () => {
    const b = new FakeBackend().on('list_ports', () => listing());
    const shell = await mountApp(b).then((shell) => showView(shell, { name: 'ports' }));
    await act(async () => {
      shell.updateSettings({ lang: 'vi' });
      await flush();
    });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Cổng đang dùng');
    expect(screen.getByTestId('ports-subtitle').textContent).toBe('3 cổng phát triển · tự cập nhật vài giây một lần');
    expect(within(document.querySelector('[data-port="5173"]') as HTMLElement).getByRole('button', { name: 'Dừng…' })).toBeTruthy();
    expect((screen.getByTestId('ports-refresh') as HTMLButtonElement).textContent).toBe('Làm mới');
  });
});
