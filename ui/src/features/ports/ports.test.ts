import { describe, expect, it } from 'vitest';
import { makeTranslate } from '../../lib/i18n';
import {
  isDevEntry,
  isHomeLike,
  kindLabel,
  listensEverywhere,
  lockExplanation,
  parsePort,
  resultsOk,
  resultText,
  shownEntries,
  stopTitle,
} from './ports';
import { portEntry, stopResult } from '../../testing/fixtures';
import type { StopOutcome } from '../../lib/types';

const t = makeTranslate('en', 'linux');
const tv = makeTranslate('vi', 'linux');

describe('dev entries', () => {
  it.each([
    [null, true],
    ['', true],
    ['/', true],
    ['/home/ann', true],
    ['/home/ann/', true],
    ['/Users/ann', true],
    ['/root', true],
    ['/root/', true],
    ['C:\\', true],
    ['C:', true],
    ['C:\\Users\\ann', true],
    ['c:\\users\\ann\\', true],
    ['C:\\WINDOWS\\system32', true],
    ['/home/ann/Projects', false],
    ['/home', false],
    ['/root/site', false],
    ['/srv/app', false],
    ['C:\\Users\\ann\\src', false],
  ])('a working folder %j is home-like: %s', (cwd, homeLike) => {
    expect(isHomeLike(cwd)).toBe(homeLike);
  });

  it.each([
    ['a node server started from the home folder', { kind: 'node', cwd: '/home/ann' }, true],
    ['an unknown program started from the home folder', { kind: 'other', cwd: '/home/ann' }, false],
    ['an unknown program in a project folder', { kind: 'other', cwd: '/home/ann/Projects/x' }, true],
    ['an unknown program without a folder', { kind: 'other', cwd: null }, false],
    ['a container port, locked', { kind: 'docker', lock: 'docker' as const }, true],
    ['another user', { lock: 'otherUser' as const }, false],
    ['the system', { lock: 'system' as const }, false],
    ['Clarn itself', { lock: 'clarn' as const }, false],
    ['an app bundle helper', { cwd: '/Applications/Code.app/Contents/Resources' }, false],
    ['a coding assistant', { name: 'Claude Helper' }, false],
    ['another assistant', { name: 'copilot-language-server' }, false],
    ['a name that only contains one', { name: 'my-cursor-app' }, true],
  ])('%s: %s', (_name, over, dev) => {
    expect(isDevEntry(portEntry(3000, 10, over))).toBe(dev);
  });

  it.each([
    ['0.0.0.0', true],
    ['::', true],
    ['*', true],
    ['127.0.0.1', false],
    ['::1', false],
  ])('%s listens everywhere: %s', (address, everywhere) => {
    expect(listensEverywhere(address)).toBe(everywhere);
  });
});

describe('the shown rows', () => {
  const vite = portEntry(5173, 40, { name: 'node', kind: 'vite', cwd: '/home/ann/Projects/site' });
  const next = portEntry(3000, 50, { name: 'next-server', kind: 'next', command: 'next-server (v14)', cwd: '/home/ann/shop' });
  const next2 = portEntry(3000, 12, { name: 'node', kind: 'node', cwd: '/home/ann/shop' });
  const postgres = portEntry(5432, 9, { name: 'postgres', kind: 'postgres', lock: 'otherUser', user: 'postgres', cwd: '/var/lib/postgresql' });
  const proxy = portEntry(5433, 7, { name: 'docker-proxy', kind: 'docker', lock: 'docker', cwd: null, containers: ['shop-db', 'cache'] });
  const sync = portEntry(22000, 30, { name: 'syncthing', kind: 'other', cwd: '/home/ann' });
  const all = [sync, postgres, vite, proxy, next, next2];
  const ports = (rows: ReturnType<typeof shownEntries>) => rows.map((e) => `${e.port}/${e.pid}`);

  it('show dev entries only, by port then process id', () => {
    expect(ports(shownEntries(all, '', false))).toEqual(['3000/12', '3000/50', '5173/40', '5433/7']);
  });

  it('show every entry with the switch on, dev entries first', () => {
    expect(ports(shownEntries(all, '', true))).toEqual(['3000/12', '3000/50', '5173/40', '5433/7', '5432/9', '22000/30']);
  });

  it.each([
    ['5432', ['5432/9']],
    ['54', ['5433/7', '5432/9']],
    [' 3000 ', ['3000/12', '3000/50']],
    ['9', []],
    ['NEXT', ['3000/50']],
    ['next.js', ['3000/50']],
    ['shop', ['3000/12', '3000/50', '5433/7']],
    ['cache', ['5433/7']],
    ['projects/site', ['5173/40']],
    ['vite', ['5173/40']],
    ['other', []],
    ['postgres', []],
  ])('searching %j shows %j', (search, expected) => {
    expect(ports(shownEntries(all, search, false))).toEqual(expected);
  });

  it('searching words among every entry with the switch on', () => {
    expect(ports(shownEntries(all, 'postgres', true))).toEqual(['5432/9']);
    expect(ports(shownEntries(all, 'sync', true))).toEqual(['22000/30']);
  });
});

describe('texts of the ports view', () => {
  it('labels kinds, "other" with its own word', () => {
    expect(kindLabel(t, 'next')).toBe('Next.js');
    expect(kindLabel(t, 'other')).toBe('Other');
    expect(kindLabel(tv, 'other')).toBe('Khác');
    expect(kindLabel(t, 'zig')).toBe('zig');
  });

  it("names another user's account in the lock's explanation when it is known", () => {
    expect(lockExplanation(t, 'otherUser', 'postgres')).toBe(
      'Runs as another user (postgres). Clarn only stops your own processes.',
    );
    expect(lockExplanation(t, 'otherUser', null)).toBe('Runs as another user. Clarn only stops your own processes.');
    expect(lockExplanation(t, 'system', 'root')).toBe('Part of the system. Clarn never stops system services.');
  });

  const e = portEntry(5173, 41, { name: 'vite' });
  it.each([
    [{ outcome: 'stopped' }, 'Stopped vite. Port 5173 is free.'],
    [{ outcome: 'stopped', portFree: false }, 'Stopped vite, but something else still listens on port 5173.'],
    [{ outcome: 'still_running', portFree: false }, 'vite is still running after 5 seconds.'],
    [{ outcome: 'gone' }, 'vite had already stopped.'],
    [{ outcome: 'refused', lock: 'unknown' }, "Clarn didn't stop vite. Clarn can't tell who runs this process, so it won't stop it."],
    [{ outcome: 'refused', lock: 'otherUser' }, "Clarn didn't stop vite. Runs as another user (ann). Clarn only stops your own processes."],
    [
      { outcome: 'refused', error: 'Operation not permitted (os error 1)' },
      "The system didn't let Clarn stop vite (Operation not permitted (os error 1)).",
    ],
    [{ outcome: 'failed', error: 'not in the last port listing; refresh and try again' }, "Couldn't stop vite: not in the last port listing; refresh and try again"],
  ] as const)('result %j reads %j', (over, text) => {
    expect(resultText(t, stopResult(e, over), e)).toBe(text);
  });

  it.each([
    [['stopped', 'gone'], true],
    [['stopped'], true],
    [['stopped', 'still_running'], false],
    [['refused'], false],
    [['failed'], false],
  ] as const)('results %j are green: %s', (outcomes, ok) => {
    expect(resultsOk(outcomes.map((outcome) => stopResult(e, { outcome: outcome as StopOutcome })))).toBe(ok);
  });

  it.each([
    ['3000', 3000],
    [' 8080 ', 8080],
    ['1', 1],
    ['65535', 65535],
    ['0', null],
    ['70000', null],
    ['65536', null],
    ['30.5', null],
    ['-1', null],
    ['abc', null],
    ['', null],
  ])('the free-port field %j gives %j', (text, port) => {
    expect(parsePort(text)).toBe(port);
  });

  it('titles the confirmation for one process, several and a forced stop', () => {
    const other = portEntry(5173, 99, { name: 'node' });
    expect(stopTitle(t, { entries: [e], force: false, port: 5173 })).toBe('Stop vite on port 5173?');
    expect(stopTitle(t, { entries: [e, other], force: false, port: 5173 })).toBe('Stop 2 processes on port 5173?');
    expect(stopTitle(t, { entries: [e], force: true, port: 5173 })).toBe('Force stop vite?');
  });
});
