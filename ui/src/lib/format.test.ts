import { describe, expect, it } from 'vitest';
import { formatClock, formatCpu, formatDuration, formatSize, homePath, parentFolder, timeAgoDays, timeAgoShort } from './format';

const KiB = 1024;
const GiB = 1024 ** 3;
const TiB = 1024 ** 4;

describe('size', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [12 * KiB, '12 KB'],
    [1_572_864, '1.5 MB'],
    [1.5 * GiB, '1.5 GB'],
    [3 * GiB, '3.0 GB'],
    [2 * TiB, '2.0 TB'],
    [5000 * TiB, '5000.0 TB'],
    [null, '0 B'],
  ])('%s bytes show as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('time ago', () => {
  const now = 1_700_000_000;
  const day = 86400;
  it.each([
    [null, 'never / unknown', 'chưa từng / không rõ'],
    [now - 100, 'today', 'hôm nay'],
    [now - day + 1, 'today', 'hôm nay'],
    [now - day, '1 day ago', '1 ngày trước'],
    [now - 12 * day - 5, '12 days ago', '12 ngày trước'],
    [now - 59 * day, '59 days ago', '59 ngày trước'],
    [now - 60 * day, '2 months ago', '2 tháng trước'],
    [now - 729 * day, '24 months ago', '24 tháng trước'],
    [now - 730 * day, '2 years ago', '2 năm trước'],
    [now + 5 * day, 'today', 'hôm nay'],
  ])('in days: %s', (t, enText, viText) => {
    expect(timeAgoDays(t, 'en', now)).toBe(enText);
    expect(timeAgoDays(t, 'vi', now)).toBe(viText);
  });

  it.each([
    [now - 59, 'just now', 'vừa xong'],
    [now - 60, '1 min ago', '1 phút trước'],
    [now - 5 * 60 - 30, '5 min ago', '5 phút trước'],
    [now - 3 * 3600, '3 h ago', '3 giờ trước'],
    [now - 86399, '23 h ago', '23 giờ trước'],
    [now - 86400, '1 day ago', '1 ngày trước'],
    [undefined, 'never / unknown', 'chưa từng / không rõ'],
  ])('short: %s', (t, enText, viText) => {
    expect(timeAgoShort(t, 'en', now)).toBe(enText);
    expect(timeAgoShort(t, 'vi', now)).toBe(viText);
  });
});

describe('duration', () => {
  it.each([
    [2 * 86400 + 5 * 3600 + 59, '2 days 5 h', '2 ngày 5 giờ'],
    [86400 + 600, '1 day', '1 ngày'],
    [3 * 86400, '3 days', '3 ngày'],
    [3 * 3600 + 20 * 60, '3 h 20 min', '3 giờ 20 phút'],
    [45 * 60 + 59, '45 min', '45 phút'],
    [0, '0 min', '0 phút'],
  ])('%s seconds', (secs, enText, viText) => {
    expect(formatDuration(secs, 'en')).toBe(enText);
    expect(formatDuration(secs, 'vi')).toBe(viText);
  });

  it.each([
    [3725, '1:02:05'],
    [65, '1:05'],
    [5, '0:05'],
  ])('a media length of %s seconds reads %s', (secs, text) => {
    expect(formatClock(secs)).toBe(text);
  });
});

describe('CPU percent', () => {
  it.each([
    [4.24, '4.2%'],
    [0, '0.0%'],
    [9.94, '9.9%'],
    [10, '10%'],
    [182.4, '182%'],
  ])('%s', (p, text) => {
    expect(formatCpu(p)).toBe(text);
  });
});

describe('home path', () => {
  it.each([
    ['/home/ann', '/home/ann', '~'],
    ['/home/ann/Projects/x', '/home/ann', '~/Projects/x'],
    ['/home/anna/x', '/home/ann', '/home/anna/x'],
    ['/var/log', '/home/ann', '/var/log'],
    ['/home/ann/x', '/home/ann/', '~/x'],
    ['C:\\Users\\ann\\Videos', 'C:\\Users\\ann', '~\\Videos'],
    ['/etc', '/', '/etc'],
    ['/x', null, '/x'],
  ])('%s under %s shows as %s', (path, home, shown) => {
    expect(homePath(path, home)).toBe(shown);
  });

  // A home reached through a link (/home a link to /data/home): what the
  // core found by what it is lies under where the home really lies.
  it.each([
    ['/home/ann/Pictures', '~/Pictures'],
    ['/data/home/ann/Pictures', '~/Pictures'],
    ['/data/home/ann', '~'],
    ['/data/home/anna/x', '/data/home/anna/x'],
    ['/data/other', '/data/other'],
  ])('%s under /home/ann, really /data/home/ann, shows as %s', (path, shown) => {
    expect(homePath(path, '/home/ann', '/data/home/ann')).toBe(shown);
  });
});

describe('folder a path came from', () => {
  it.each([
    ['/home/ann/.nvm/versions/node/v6', '/home/ann', '~/.nvm/versions/node'],
    ['/home/ann/Data', '/home/ann', '~'],
    ['/home/ann/Projects/app/', '/home/ann', '~/Projects'],
    ['/srv/master', '/home/ann', '/srv'],
    ['/master', '/home/ann', '/'],
    ['master', '/home/ann', null],
    [null, '/home/ann', null],
  ])('%s under %s came from %s', (path, home, folder) => {
    expect(parentFolder(path, home)).toBe(folder);
  });
});
