import { describe, expect, it } from 'vitest';
import { createApi } from '../../lib/api';
import { PortsStore } from './portsStore';
import { portEntry, stopResult } from '../../testing/fixtures';
import { deferred, FakeBackend, flush, holdAnswers } from '../../testing/support';
import type { PortEntry, StopAnswer } from '../../lib/types';

function makeStore(b: FakeBackend, opts: { visible?: () => boolean } = {}) {
  const errors: string[] = [];
  const tracked: string[] = [];
  const store = new PortsStore({
    api: createApi(b),
    showError: (reason) => errors.push(String(reason)),
    track: (name) => tracked.push(name),
    visible: opts.visible ?? (() => true),
  });
  return { store, errors, tracked };
}

const vite = portEntry(5173, 40, { name: 'vite' });
const twin = portEntry(5173, 41, { name: 'node' });
const postgres = portEntry(5432, 9, { name: 'postgres', lock: 'otherUser', user: 'postgres' });
const proxy = portEntry(5432, 7, { name: 'docker-proxy', kind: 'docker', lock: 'docker', containers: ['db'] });

describe('listing', () => {
  it('a visible listing shows the spinner and its failure in the banner; a silent one neither', async () => {
    const d = deferred<PortEntry[]>();
    const b = new FakeBackend().on('list_ports', () => d.promise);
    const { store, errors } = makeStore(b);
    const visible = store.listVisible();
    expect(store.get().loading).toBe(true);
    d.reject('boom');
    expect(await visible).toBeNull();
    expect(store.get().loading).toBe(false);
    expect(errors).toEqual(['boom']);

    b.on('list_ports', () => Promise.reject('again'));
    await store.listSilent();
    expect(errors).toEqual(['boom']);
    expect(store.get().listing).toBeNull();
  });

  it('keeps the newest listing when an older call answers last', async () => {
    const b = new FakeBackend();
    const answers = holdAnswers<PortEntry[]>(b, 'list_ports');
    const { store } = makeStore(b);
    const older = store.listSilent();
    const newer = store.listVisible();
    answers[1].resolve([vite]);
    answers[0].resolve([vite, twin]);
    await Promise.all([older, newer]);
    expect(store.get().listing).toEqual([vite]);
  });

  it('skips a periodic round while a confirmation is open, a stop runs or the page is hidden', async () => {
    let visible = true;
    const stop = deferred<StopAnswer>();
    const b = new FakeBackend().on('list_ports', () => [vite]).on('stop_port', () => stop.promise);
    const { store } = makeStore(b, { visible: () => visible });
    store.tick();
    await flush();
    expect(b.count('list_ports')).toBe(1);

    store.openStop(vite);
    store.tick();
    expect(b.count('list_ports')).toBe(1);

    const stopping = store.confirmStop();
    expect(store.get().stopping).toEqual({ name: 'vite' });
    store.tick();
    expect(b.count('list_ports')).toBe(1);
    stop.resolve({ result: stopResult(vite), listing: [] });
    await stopping;

    visible = false;
    store.tick();
    expect(b.count('list_ports')).toBe(1);
    visible = true;
    store.tick();
    await flush();
    expect(b.count('list_ports')).toBe(2);
  });

  it("a listing that began before a stop never replaces the stop's newer listing", async () => {
    const listing = deferred<PortEntry[]>();
    const b = new FakeBackend()
      .on('list_ports', () => listing.promise)
      .on('stop_port', () => ({ result: stopResult(vite), listing: [twin] }));
    const { store } = makeStore(b);
    const silent = store.listSilent();
    store.openStop(vite);
    await store.confirmStop();
    listing.resolve([vite, twin]);
    await silent;
    expect(store.get().listing).toEqual([twin]);
  });
});

describe('freeing a port by number', () => {
  it.each(['70000', '0', 'abc', '12.5'])('%j gives the warning banner without listing', async (text) => {
    const b = new FakeBackend().on('list_ports', () => [vite]);
    const { store } = makeStore(b);
    store.setFreeText(text);
    await store.freePort();
    expect(store.get().banner).toEqual({ kind: 'invalid' });
    expect(b.count('list_ports')).toBe(0);
  });

  it('says nothing listens when the fresh listing has no entry on the port', async () => {
    const b = new FakeBackend().on('list_ports', () => [vite]);
    const { store } = makeStore(b);
    store.setFreeText('8080');
    await store.freePort();
    expect(store.get().banner).toEqual({ kind: 'none', port: 8080 });
    expect(store.get().listing).toEqual([vite]);
  });

  it('names the first holder when every one is locked', async () => {
    const b = new FakeBackend().on('list_ports', () => [proxy, postgres]);
    const { store } = makeStore(b);
    store.setFreeText('5432');
    await store.freePort();
    expect(store.get().banner).toEqual({ kind: 'locked', port: 5432, entry: proxy });
    expect(store.get().confirm).toBeNull();
  });

  it('offers to stop the unlocked holders, clearing the banner and the last results', async () => {
    const b = new FakeBackend().on('list_ports', () => [postgres, vite, twin]);
    const { store } = makeStore(b);
    store.setFreeText('70000');
    await store.freePort();
    store.setFreeText('5173');
    await store.freePort();
    expect(store.get().banner).toBeNull();
    expect(store.get().confirm).toEqual({ entries: [vite, twin], force: false, port: 5173 });
  });

  it('stops when the listing fails', async () => {
    const b = new FakeBackend().on('list_ports', () => Promise.reject('no window state'));
    const { store, errors } = makeStore(b);
    store.setFreeText('5173');
    await store.freePort();
    expect(errors).toEqual(['no window state']);
    expect(store.get().confirm).toBeNull();
    expect(store.get().banner).toBeNull();
  });
});

describe('stopping', () => {
  it('stops each confirmed process in turn, keeping each answer and its listing', async () => {
    const b = new FakeBackend();
    const stops = holdAnswers<StopAnswer>(b, 'stop_port');
    const { store, tracked } = makeStore(b);
    store.openStop(vite);
    store.get().confirm!.entries.push(twin);
    const run = store.confirmStop();
    expect(store.get().confirm).toBeNull();
    expect(store.get().stopping).toEqual({ name: 'vite' });
    await flush();
    expect(stops).toHaveLength(1);
    stops[0].resolve({ result: stopResult(vite), listing: [twin] });
    await flush();
    expect(store.get().listing).toEqual([twin]);
    expect(store.get().stopping).toEqual({ name: 'node' });
    stops[1].resolve({ result: stopResult(twin, { outcome: 'gone' }), listing: [] });
    await run;
    expect(store.get().stopping).toBeNull();
    expect(store.get().round?.results.map((r) => r.outcome)).toEqual(['stopped', 'gone']);
    expect(b.calls.filter((c) => c.cmd === 'stop_port').map((c) => c.args)).toEqual([
      { id: vite.id, force: false },
      { id: twin.id, force: false },
    ]);
    expect(tracked).toEqual(['port_stop', 'port_stop']);
  });

  it('records a rejected stop as a failed result and goes on with the next', async () => {
    const b = new FakeBackend().on('stop_port', (a) =>
      a.id === vite.id
        ? Promise.reject('not in the last port listing; refresh and try again')
        : { result: stopResult(twin), listing: [] },
    );
    const { store, errors, tracked } = makeStore(b);
    store.openStop(vite);
    store.get().confirm!.entries.push(twin);
    await store.confirmStop();
    expect(store.get().round?.results[0]).toEqual({
      id: vite.id,
      outcome: 'failed',
      port: 5173,
      pid: 40,
      name: 'vite',
      lock: null,
      error: 'not in the last port listing; refresh and try again',
      forced: false,
      portFree: false,
    });
    expect(store.get().round?.results[1].outcome).toBe('stopped');
    expect(errors).toEqual([]);
    expect(tracked).toEqual(['port_stop']);
  });

  it('offers force for the processes still running, and forces only those', async () => {
    const b = new FakeBackend().on('stop_port', (a) => {
      const e = a.id === vite.id ? vite : twin;
      const outcome = a.force || e === twin ? 'stopped' : 'still_running';
      return { result: stopResult(e, { outcome, forced: !!a.force }), listing: [] };
    });
    const { store } = makeStore(b);
    store.openStop(vite);
    store.get().confirm!.entries.push(twin);
    await store.confirmStop();
    store.openForce();
    expect(store.get().confirm).toEqual({ entries: [vite], force: true, port: 5173 });
    await store.confirmStop();
    const stops = b.calls.filter((c) => c.cmd === 'stop_port');
    expect(stops[stops.length - 1].args).toEqual({ id: vite.id, force: true });
    expect(store.get().round?.results.map((r) => r.outcome)).toEqual(['stopped']);
  });

  it('cancelling the confirmation stops nothing', () => {
    const b = new FakeBackend();
    const { store } = makeStore(b);
    store.openStop(vite);
    store.cancelConfirm();
    expect(store.get().confirm).toBeNull();
    expect(b.count('stop_port')).toBe(0);
  });
});
