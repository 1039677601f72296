import { describe, expect, it } from 'vitest';
import { scanErrors } from './scanErrors';

describe('scan errors', () => {
  const remote = '/home/ann/remote';
  const problem = 'Large files: scanner failed';

  it.each([
    {
      name: 'a mount left out goes under its own heading, in the ~ form, and leaves the problems',
      report: { errors: [`${remote}: not answering; left out`, problem], leftOut: [remote] },
      shown: { leftOut: ['~/remote'], problems: [problem] },
    },
    {
      name: 'only problems',
      report: { errors: [problem], leftOut: [] },
      shown: { leftOut: [], problems: [problem] },
    },
    {
      // A core that does not name left-out mounts on their own: its lines
      // stay among the problems, as before.
      name: 'a report without the field',
      report: { errors: [`${remote}: not answering; left out`] },
      shown: { leftOut: [], problems: [`${remote}: not answering; left out`] },
    },
    {
      // The mount table names a mount by where it really lies: a home
      // reached through a link is the home from there.
      name: 'a mount of a home reached through a link',
      report: { errors: ['/data/home/ann/remote: not answering; left out'], leftOut: ['/data/home/ann/remote'] },
      shown: { leftOut: ['~/remote'], problems: [] },
    },
    {
      name: 'a mount outside the home',
      report: { errors: ['/mnt/nas: not answering; left out'], leftOut: ['/mnt/nas'] },
      shown: { leftOut: ['/mnt/nas'], problems: [] },
    },
  ])('$name', ({ report, shown }) => {
    expect(scanErrors(report, '/home/ann', '/data/home/ann')).toEqual(shown);
  });
});
