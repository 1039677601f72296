import { afterEach, describe, expect, it } from 'vitest';
import { en, type TextKey } from './en';
import { vi } from './vi';
import { dictionaries, effectiveLang, localized, platformNames, substitute, translate } from './index';

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe('dictionaries', () => {
  // The page's own texts beyond the 387 of the dictionaries' tables.
  const added = ['cleaningCommand', 'rootsNoDefaults', 'portsRefresh', 'resultNothing', 'uninstallRefresh', 'compressConfirmMore',
    'appOwner', 'trashRestoreFailures', 'compressLeftAlone', 'reloadedNotice', 'fromUnknown', 'busyScan', 'busyClean',
    'trashRestoredOne', 'trashRestoreNoOrigin',
    'busyTrash', 'busyCompress', 'busyUninstall', 'busyOther'];
  // What the recovery of cut-short compressions tells.
  added.push('recoveryTitle', 'recoveryHiddenOriginal', 'recoveryFolderMissing', 'recoveryFolderMissingPair',
    'recoveryLeftover', 'recoveryKeptAs', 'recoveryJournalUnusable', 'recoveryJournalBusy', 'recoveryJournalNamed',
    'recoveryForget', 'recoveryForgetTitle', 'recoveryForgetBody', 'recoveryMissingInHome', 'recoveryMissingOutsideHome',
    'recoveryForgetNamedBody');
  // What a clean tells when the disk is too full for the Trash, and of a
  // finding many of whose paths failed the same way.
  added.push('failDiskFull', 'failDiskFullTrashEmpty', 'resultDiskFullTrashEmpty', 'resultStayedInside', 'resultMoreErrors');
  // What the Trash view says of a thing set aside in Clarn's own folder.
  added.push('trashNoteSetAside');
  // What the Trash tells when the disk is too full for it to work in.
  added.push('failTrashDiskFull');
  // What is left out because a mount does not answer.
  added.push('trashMountNotAnswering', 'recoveryFolderNotAnswering', 'failTrashNotAnswering', 'compressLeftOut',
    'compressLeftOutMany', 'scanLeftOutTitle', 'scanLeftOutHint');
  // What the Trash tells outside macOS, where there is no Full Disk Access
  // nor Finder to turn to.
  added.push('trashUnreadableBanner', 'failLockedLinux');
  // What the Trash view says of an item another copy of Clarn left in its
  // folder, and what a clean says of a share that does not answer.
  added.push('trashNoteHeldElsewhere', 'failNotAnswering');

  it("hold the same 387 keys, plus the page's own, in the same order", () => {
    expect(Object.keys(en).filter((k) => !added.includes(k))).toHaveLength(387);
    expect(Object.keys(en)).toEqual(expect.arrayContaining(added));
    expect(Object.keys(vi)).toEqual(Object.keys(en));
  });

  it('use the same placeholders in each text', () => {
    const differing = (Object.keys(en) as TextKey[]).filter(
      (k) => JSON.stringify(placeholders(en[k])) !== JSON.stringify(placeholders(vi[k])),
    );
    expect(differing).toEqual([]);
  });

  it('have no empty text and write Vietnamese with its diacritics', () => {
    const keys = Object.keys(en) as TextKey[];
    expect(keys.filter((k) => en[k].trim() === '' || vi[k].trim() === '')).toEqual([]);
    // Unaccented Vietnamese would read "Thung rac", "Cai dat", "Quet".
    expect(vi.trashNameLinux).toBe('Thùng rác');
    expect(vi.settings).toBe('Cài đặt');
    expect(vi.scan).toBe('Quét');
  });

  it('follow the key naming: lowerCamelCase, levels joined with an underscore', () => {
    const bad = Object.keys(en).filter(
      (k) => !/^[a-z][A-Za-z0-9]*$/.test(k) && !/^compressLevel(Hint)?_(high|balanced|small)$/.test(k),
    );
    expect(bad).toEqual([]);
  });
});

describe('substitution', () => {
  it.each([
    ['fills every occurrence', '{a} and {a}', { a: 'x' }, 'x and x'],
    ['keeps a placeholder without a value', 'Not a folder: {path}', {}, 'Not a folder: {path}'],
    ['never expands a value again', 'From {path}', { path: '/tmp/{trash}/{path}' }, 'From /tmp/{trash}/{path}'],
    ['accepts numbers', '{n} items', { n: 0 }, '0 items'],
    ['leaves stray braces alone', '{ not a name } {}', { not: 'x' }, '{ not a name } {}'],
  ])('%s', (_name, template, values, expected) => {
    expect(substitute(template, values)).toBe(expected);
  });

  it('does not expand a file name holding {trash} in a finished text', () => {
    expect(translate('en', 'linux', 'fromPath', { path: '~/{trash}.txt' })).toBe('From ~/{trash}.txt');
    expect(translate('en', 'linux', 'trashIntro')).toContain('in the Trash.');
  });

  it('builds the selection summary from an "up to" size', () => {
    const size = translate('en', 'linux', 'upTo', { size: '3.0 GB' });
    expect(translate('en', 'linux', 'selectedSummary', { n: 2, size })).toBe('2 selected · up to 3.0 GB');
  });

  it('lets a call value win over the platform name', () => {
    expect(translate('en', 'linux', 'confirmSubtitleMixed', { trash: '2.0 GB', cmd: '1.0 GB' })).toBe(
      '2.0 GB to the Trash, plus up to 1.0 GB through tool commands.',
    );
  });

  it.each([
    ['linux', 'en', 'Trash', 'Show in the file manager', 'Open System Monitor'],
    ['linux', 'vi', 'Thùng rác', 'Hiện trong trình quản lý file', 'Mở trình theo dõi hệ thống'],
    ['macos', 'en', 'Trash', 'Show in Finder', 'Open Activity Monitor'],
    ['windows', 'en', 'Recycle Bin', 'Show in Explorer', 'Open Task Manager'],
    ['windows', 'vi', 'Thùng rác (Recycle Bin)', 'Hiện trong Explorer', 'Mở Task Manager'],
  ] as const)('names the Trash, file manager and monitor on %s in %s', (os, lang, trash, reveal, monitor) => {
    expect(translate(lang, os, 'trash')).toBe(trash);
    expect(translate(lang, os, 'trashTitle')).toBe(trash);
    expect(translate(lang, os, 'revealTip')).toBe(reveal);
    expect(translate(lang, os, 'openMonitor')).toBe(monitor);
    expect(platformNames(os, lang).trash).toBe(trash);
  });
});

describe('lookup', () => {
  const saved = dictionaries.vi.scanAgain;
  afterEach(() => {
    dictionaries.vi.scanAgain = saved;
  });

  it('falls back to English for a text missing in Vietnamese', () => {
    delete (dictionaries.vi as Partial<Record<TextKey, string>>).scanAgain;
    expect(translate('vi', 'linux', 'scanAgain')).toBe('Scan again');
    expect(translate('vi', 'linux', 'scan')).toBe('Quét');
  });
});

describe('language', () => {
  it.each([
    ['auto', 'vi-VN', 'vi'],
    ['auto', 'VI', 'vi'],
    ['auto', 'vi_VN.UTF-8', 'vi'],
    ['auto', 'en-US', 'en'],
    ['auto', 'fr-FR', 'en'],
    ['auto', '', 'en'],
    ['auto', null, 'en'],
    ['en', 'vi-VN', 'en'],
    ['vi', 'en-US', 'vi'],
  ] as const)('setting %s with system language %s gives %s', (setting, locale, expected) => {
    expect(effectiveLang(setting, locale)).toBe(expected);
  });

  it.each([
    [{ en: 'Cache', vi: 'Bộ đệm' }, 'vi', 'Bộ đệm'],
    [{ en: 'Cache', vi: '' }, 'vi', 'Cache'],
    [{ en: 'Cache', vi: 'Bộ đệm' }, 'en', 'Cache'],
    [null, 'vi', ''],
  ] as const)('shows a bilingual text of the core: %j in %s', (text, lang, expected) => {
    expect(localized(text, lang)).toBe(expected);
  });
});
