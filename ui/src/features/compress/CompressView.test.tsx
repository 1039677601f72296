import { act, cleanup, fireEvent, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { HOSTILE, mountApp, press, showView } from '../../testing/app';
import { candidate, compressResult, GiB, mediaListing, MiB } from '../../testing/fixtures';
import { appInfo, deferred, FakeBackend, flush } from '../../testing/support';
import type { CompressListing, CompressResult, WorkNote } from '../../lib/types';

afterEach(cleanup);

async function openCompress(backend: FakeBackend) {
  return showView(await mountApp(backend), { name: 'compress' });
}

async function key(k: string) {
  await act(async () => {
    fireEvent.keyDown(document, { key: k });
    await flush();
  });
}

const wedding = candidate('wedding.mov', {
  path: '/home/ann/Videos/Family/wedding.mov',
  folder: '~/Videos/Family',
  size: 10 * GiB,
  estimate: 3 * GiB,
  hdr: true,
});
const hostile = candidate(HOSTILE, {
  path: `/home/ann/Pictures/${HOSTILE}`,
  folder: '~/Pictures',
  kind: 'photo',
  size: 40 * MiB,
  estimate: 28 * MiB,
  width: 6000,
  height: 4000,
  duration: 0,
});
const trip = candidate('trip.mp4', { size: 2 * GiB, estimate: 0.8 * GiB, width: 1920, height: 1080, duration: 65 });

function rows(): HTMLElement[] {
  return [...screen.getByTestId('media-list').querySelectorAll<HTMLElement>('[data-path]')];
}

describe('compress view', () => {
  it('follows a run handed over by the core: its overlay, then its results', async () => {
    const b = new FakeBackend().on('compress_list', () => mediaListing([wedding]));
    const shell = await openCompress(b);
    await act(async () => {
      b.emit('handover', {
        works: [
          {
            kind: 'compress',
            command: 'compress_run',
            call: 'old.1',
            running: true,
            progress: [{ index: 0, total: 1, path: wedding.path, fraction: 0.5 }],
          },
        ],
      });
      await flush();
    });
    expect(shell.get().compressHanded).toBeNull();
    expect(screen.getByTestId('compress-current').textContent).toBe('~/Videos/Family/wedding.mov · 50%');
    expect(screen.getByTestId('compress-stop')).toBeTruthy();
    await act(async () => {
      b.answerWaiting('old.1', { ok: true, value: [compressResult(wedding.path)] });
      await flush();
    });
    expect(screen.queryByTestId('compress-current')).toBeNull();
    expect(screen.getByTestId('compress-result-done').textContent).toBe(
      '1 files compressed and their originals moved to the Trash.',
    );
  });

  it('lists on entry and draws each candidate with its facts, as text', async () => {
    const answer = deferred<CompressListing>();
    const b = new FakeBackend().on('compress_list', () => answer.promise).on('reveal', () => null);
    await openCompress(b);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Compress instead of delete');
    expect(screen.getByTestId('compress-hint').textContent).toBe(
      'Videos at 1080p, photos at 12 MP. Hard to tell apart on most screens.',
    );
    const levels = within(screen.getByTestId('compress-levels')).getAllByRole('button');
    expect(levels.map((l) => [l.textContent, l.getAttribute('aria-pressed')])).toEqual([
      ['High', 'false'],
      ['Balanced', 'true'],
      ['Smallest', 'false'],
    ]);
    expect(screen.getByTestId('compress-loading').textContent).toBe('Looking for heavy videos and photos…');
    expect((screen.getByTestId('compress-refresh') as HTMLButtonElement).disabled).toBe(true);
    expect(b.calls.find((c) => c.cmd === 'compress_list')?.args).toEqual({ level: 'balanced' });

    await act(async () => {
      answer.resolve(mediaListing([wedding, hostile, trip]));
      await flush();
    });
    expect(screen.getByTestId('compress-intro').textContent).toBe(
      'Heavy videos and photos in ~/Videos, ~/Pictures. Clarn makes a smaller copy in the same folder, keeps the dates and metadata, and moves the original to the Trash, so you can still get it back.',
    );
    const [w, h, tr] = rows();
    expect(w.querySelector('.media-name')?.textContent).toBe('wedding.mov');
    expect(w.querySelector('.media-name')?.getAttribute('title')).toBe('/home/ann/Videos/Family/wedding.mov');
    expect(w.querySelector('.badge-hdr')?.textContent).toBe('HDR');
    expect(w.querySelector('.saving-chip')?.textContent).toBe('−70%');
    expect(w.querySelector('.media-sizes')?.textContent).toBe('10.0 GB → about 3.0 GB');
    expect(w.querySelector('.media-dims')?.textContent).toBe('3840×2160 · 1:02:05');
    expect(tr.querySelector('.media-dims')?.textContent).toBe('1920×1080 · 1:05');
    expect(tr.querySelector('.badge-hdr')).toBeNull();

    // A name that looks like markup stays text; a photo has no length.
    expect(h.querySelector('.media-name')?.textContent).toBe(HOSTILE);
    expect(h.querySelector('img')).toBeNull();
    expect(h.querySelector('.media-dims')?.textContent).toBe('6000×4000');

    // The folder reveals the file, not the folder.
    const folder = within(w).getByRole('button', { name: '~/Videos/Family' });
    expect(folder.getAttribute('title')).toBe('/home/ann/Videos/Family/wedding.mov');
    await press(folder);
    expect(b.calls.find((c) => c.cmd === 'reveal')?.args).toEqual({ path: '/home/ann/Videos/Family/wedding.mov' });
    // Revealing does not toggle the row.
    expect((w.querySelector('input[type=checkbox]') as HTMLInputElement).checked).toBe(true);
    expect(b.tracked()).toContainEqual({ name: 'compress_list', params: { compress_level: 'balanced' } });
  });

  it('draws a file every run would leave alone with its reason and size, as text, and no box to tick', async () => {
    const font = candidate('concert.mkv', {
      size: 3 * GiB,
      estimate: 3 * GiB,
      saving: 0,
      ratio: 0,
      width: 1920,
      height: 1080,
      duration: 65,
      reason: `MP4 cannot hold an attachment (${HOSTILE})`,
    });
    const b = new FakeBackend().on('compress_list', () => mediaListing([wedding, font])).on('reveal', () => null);
    await openCompress(b);
    const [, f] = rows();
    expect(f.querySelector('.media-name')?.textContent).toBe('concert.mkv');
    expect(f.querySelector('.media-reason')?.textContent).toBe(`MP4 cannot hold an attachment (${HOSTILE})`);
    expect(f.querySelector('img')).toBeNull();
    expect(f.querySelector('.left-alone-chip')?.textContent).toBe('Cannot be compressed');
    expect(f.querySelector('.saving-chip')).toBeNull();
    expect(f.querySelector('.media-sizes')?.textContent).toBe('3.0 GB');
    expect(f.querySelector('.media-dims')?.textContent).toBe('1920×1080 · 1:05');
    const box = f.querySelector('input') as HTMLInputElement;
    expect([box.disabled, box.checked]).toEqual([true, false]);
    await press(f.querySelector('.media-body')!);
    expect(box.checked).toBe(false);
    // Neither the selection, its totals nor the all box count it.
    const all = screen.getByTestId('compress-select-all') as HTMLInputElement;
    expect([all.checked, all.indeterminate]).toEqual([true, false]);
    expect(screen.getByTestId('compress-selection').textContent).toBe('1 selected · 10.0 GB');
    expect(screen.getByTestId('compress-run').textContent).toBe('Compress 1 · save ~7.0 GB');
    await press(all);
    await press(all);
    expect(screen.getByTestId('compress-selection').textContent).toBe('1 selected · 10.0 GB');
    expect(box.checked).toBe(false);
    // Its folder still reveals it.
    await press(within(f).getByRole('button', { name: '~/Videos' }));
    expect(b.calls.find((c) => c.cmd === 'reveal')?.args).toEqual({ path: font.path });

    // A listing of nothing else: nothing to select, nothing to run.
    b.on('compress_list', () => mediaListing([font]));
    await press(screen.getByTestId('compress-refresh'));
    expect(rows()).toHaveLength(1);
    expect(screen.queryByTestId('compress-empty')).toBeNull();
    expect((screen.getByTestId('compress-select-all') as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByTestId('compress-selection').textContent).toBe('Nothing selected');
    const run = screen.getByTestId('compress-run') as HTMLButtonElement;
    expect([run.textContent, run.disabled]).toEqual(['Select files to compress', true]);
  });

  it('says when nothing is heavy enough, and when the engine is missing', async () => {
    const b = new FakeBackend().on('compress_list', () => mediaListing([], { roots: [] }));
    await openCompress(b);
    expect(screen.getByTestId('compress-empty').textContent).toBe(
      'Nothing heavy enough to compress at this level' +
        'Clarn looks for videos over 100 MB and photos over 5 MB that would shrink by at least a fifth.',
    );
    expect(screen.getByTestId('compress-intro').textContent).toMatch(/^Heavy videos and photos in ~\. /);
    expect(screen.queryByTestId('compress-engine-missing')).toBeNull();

    b.on('compress_list', () => mediaListing([], { engineReady: false }));
    await press(screen.getByTestId('compress-refresh'));
    expect(screen.getByTestId('compress-engine-missing').textContent).toBe(
      'The compression engine is missing from this copy of Clarn. Reinstall Clarn to use Compress.',
    );
    expect(screen.queryByTestId('compress-empty')).toBeNull();
    expect(screen.queryByTestId('media-list')).toBeNull();
  });

  // A share in the media folders whose server went away is left out at
  // once, and the view names it, as text, in the "~" form (from the home as
  // written, or from where it really lies, for a home reached through a
  // link: the core names a mount by that place), in either language.
  it('names a share the listing left out because it does not answer', async () => {
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ home: '/home/ann', realHome: '/data/home/ann' }))
      .on('compress_list', () => mediaListing([trip], { roots: ['~/Videos'], leftOut: ['/data/home/ann/Pictures'] }));
    const shell = await openCompress(b);
    expect(screen.getByTestId('compress-left-out').textContent).toBe(
      'Clarn did not look in ~/Pictures: it does not answer now (a network share or a disk that went away). Refresh once ' +
        'it is back.',
    );
    expect(rows()).toHaveLength(1);

    b.on('compress_list', () =>
      mediaListing([trip], { leftOut: ['/home/ann/Pictures', `/data/home/ann/Videos/${HOSTILE}`, '/mnt/nas'] }),
    );
    await press(screen.getByTestId('compress-refresh'));
    const banner = screen.getByTestId('compress-left-out');
    expect(banner.textContent).toBe(
      `Clarn did not look in ~/Pictures, ~/Videos/${HOSTILE}, /mnt/nas: they do not answer now (network shares or disks ` +
        'that went away). Refresh once they are back.',
    );
    expect(banner.querySelector('img')).toBeNull();
    act(() => shell.updateSettings({ lang: 'vi' }));
    expect(screen.getByTestId('compress-left-out').textContent).toBe(
      `Clarn không tìm trong ~/Pictures, ~/Videos/${HOSTILE}, /mnt/nas: những nơi này hiện không phản hồi (thư mục mạng ` +
        'hoặc ổ đĩa đã bị ngắt). Hãy làm mới khi chúng hoạt động trở lại.',
    );

    b.on('compress_list', () => mediaListing([trip]));
    await press(screen.getByTestId('compress-refresh'));
    expect(screen.queryByTestId('compress-left-out')).toBeNull();
  });

  it('switches levels and selects by row, box and the all box; the button follows the selection', async () => {
    const b = new FakeBackend().on('compress_list', (a) =>
      mediaListing(a.level === 'small' ? [wedding, trip, hostile] : [wedding, hostile]),
    );
    await openCompress(b);
    const run = () => screen.getByTestId('compress-run') as HTMLButtonElement;
    expect(screen.getByTestId('compress-selection').textContent).toBe('1 selected · 10.0 GB');
    expect(run().textContent).toBe('Compress 1 · save ~7.0 GB');

    await press(screen.getByRole('button', { name: 'Smallest' }));
    expect(screen.getByTestId('compress-hint').textContent).toBe(
      'Videos at 720p, photos at 6.5 MP. For things you rarely watch.',
    );
    expect(b.calls.filter((c) => c.cmd === 'compress_list').map((c) => c.args.level)).toEqual(['balanced', 'small']);
    expect(rows().map((r) => r.querySelector('.media-name')?.textContent)).toEqual(['wedding.mov', 'trip.mp4', HOSTILE]);
    expect(screen.getByTestId('compress-selection').textContent).toBe('2 selected · 12.0 GB');

    await press(rows()[0].querySelector('.media-body')!);
    await press(rows()[1].querySelector('input')!);
    expect(screen.getByTestId('compress-selection').textContent).toBe('Nothing selected');
    expect(run().textContent).toBe('Select files to compress');
    expect(run().disabled).toBe(true);

    const all = screen.getByTestId('compress-select-all') as HTMLInputElement;
    await press(all);
    expect(screen.getByTestId('compress-selection').textContent).toBe('3 selected · 12.0 GB');
    expect(all.checked).toBe(true);
    await press(rows()[2].querySelector('.media-body')!);
    expect(all.checked).toBe(false);
    expect(all.indeterminate).toBe(true);
  });

  it('confirms, runs with a progress overlay and Stop, and shows the results', async () => {
    const run = deferred<CompressResult[]>();
    const b = new FakeBackend()
      .on('compress_list', () => mediaListing([wedding, trip, hostile]))
      .on('compress_run', () => run.promise)
      .on('compress_cancel', () => null)
      .on('reveal', () => null);
    await openCompress(b);
    await press(screen.getByTestId('compress-run'));
    let dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Compress 2 files?');
    expect(within(dialog).getByTestId('compress-confirm-saves').textContent).toBe('Saves about 8.2 GB');
    expect(dialog.textContent).toContain(
      'Each original moves to the Trash only after its smaller copy is ready and checked. Large videos can take several minutes each; you can stop at any time.',
    );
    expect(document.activeElement?.textContent).toBe('Cancel');
    await key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();

    await press(screen.getByTestId('compress-run'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Compress' }));
    expect(b.calls.find((c) => c.cmd === 'compress_run')?.args).toEqual({
      paths: [wedding.path, trip.path],
      level: 'balanced',
    });
    expect(b.tracked().map((e) => e.name)).toContain('compress_start');
    const overlay = screen.getByRole('alertdialog');
    expect(within(overlay).getByRole('heading').textContent).toBe('Compressing 1 of 2');
    expect(screen.getByTestId('compress-current').textContent).toBe('~/Videos/Family/wedding.mov · 0%');
    expect(b.listenerCount('compress-progress')).toBe(1);

    await act(async () => {
      b.emit('compress-progress', { index: 1, total: 2, path: trip.path, fraction: 0.456 });
      await flush();
    });
    expect(within(overlay).getByRole('heading').textContent).toBe('Compressing 2 of 2');
    expect(screen.getByTestId('compress-current').textContent).toBe('~/Videos/trip.mp4 · 46%');
    expect(overlay.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow')).toBe('73');
    // Presses outside the overlay do nothing; the level buttons are frozen.
    await act(async () => {
      fireEvent.mouseDown(screen.getByTestId('backdrop'));
      await flush();
    });
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'High' }) as HTMLButtonElement).disabled).toBe(true);

    const stop = screen.getByTestId('compress-stop') as HTMLButtonElement;
    expect(screen.getByRole('alertdialog').textContent).toContain('Stopping leaves the current file as it was.');
    await press(stop);
    await press(stop);
    expect(b.count('compress_cancel')).toBe(1);
    expect(stop.disabled).toBe(true);
    expect(stop.querySelector('.spinner')).not.toBeNull();

    await act(async () => {
      run.resolve([
        compressResult(wedding.path, { before: 10 * GiB, after: 3 * GiB, newPath: '/home/ann/Videos/Family/wedding.mp4' }),
        compressResult(trip.path, { status: 'notStarted', before: 2 * GiB, after: 0, newPath: null, reason: 'stopped' }),
      ]);
      await flush();
    });
    expect(b.tracked().map((e) => e.name)).toContain('compress_done');
    expect(b.calls.filter((c) => c.cmd === 'compress_list')).toHaveLength(2);
    dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Saved 7.0 GB');
    expect(dialog.querySelector('.dialog-icon path')?.getAttribute('d')).toBe('M5 12.5l4.5 4.5L19 7');
    expect(screen.getByTestId('compress-result-done').textContent).toBe(
      '1 files compressed and their originals moved to the Trash.',
    );
    const done = screen.getByTestId('compress-done-files');
    expect(done.querySelector('.path')?.textContent).toBe('~/Videos/Family/wedding.mp4');
    expect(done.querySelector('.result-sizes')?.textContent).toBe('10.0 GB → 3.0 GB');
    expect(screen.getByTestId('compress-result-stopped').textContent).toBe('1 were not started.');
    expect(dialog.textContent).toContain('The space comes back once you empty the Trash.');
    // No initial focus, and Escape leaves it open.
    expect(dialog.contains(document.activeElement) && document.activeElement?.textContent === 'Close').toBe(false);
    await key('Escape');
    expect(screen.getByRole('dialog')).toBeTruthy();
    await press(within(done).getByRole('button', { name: 'Show in the file manager' }));
    expect(b.calls.filter((c) => c.cmd === 'reveal').slice(-1)[0]?.args).toEqual({ path: '/home/ann/Videos/Family/wedding.mp4' });
    await act(async () => {
      fireEvent.mouseDown(screen.getByTestId('backdrop'));
      await flush();
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('lists failed and skipped files with their reasons, as text', async () => {
    const b = new FakeBackend()
      .on('compress_list', () => mediaListing([wedding, trip]))
      .on('compress_run', () => [
        compressResult(wedding.path, { status: 'failed', after: 0, newPath: null, reason: `verify: ${HOSTILE}` }),
        compressResult(trip.path, { status: 'skipped', after: 0, newPath: null, reason: 'read-only' }),
        compressResult('/home/ann/c.jpg', { status: 'noGain', newPath: null }),
      ]);
    await openCompress(b);
    await press(screen.getByTestId('compress-run'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Compress' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Nothing was compressed');
    // Failures turn the check mark into the warning triangle.
    expect(dialog.querySelector('.dialog-icon path')?.getAttribute('d')).toBe('M12 3l10 18H2z');
    expect(screen.queryByTestId('compress-result-done')).toBeNull();
    expect(screen.getByTestId('compress-result-nogain').textContent).toBe(
      '1 were already compact and were left as they were.',
    );
    expect(screen.getByTestId('compress-result-failed').textContent).toBe(
      '1 could not be compressed and were left as they were:',
    );
    const failed = screen.getByTestId('compress-failed-files');
    expect(failed.querySelector('.path')?.textContent).toBe('~/Videos/Family/wedding.mov');
    expect(failed.querySelector('.result-reason')?.textContent).toBe(`verify: ${HOSTILE}`);
    expect(failed.querySelector('img')).toBeNull();
    expect(screen.getByTestId('compress-skipped-files').textContent).toBe('~/Videos/trip.mp4read-only');
    expect(dialog.textContent).not.toContain('empty the Trash');
  });

  it('the confirmation names the files it will compress: eight, then "and N more"', async () => {
    const clips = Array.from({ length: 10 }, (_, i) =>
      candidate(`clip-${i}.mov`, { path: `/home/ann/Videos/Trip ${i}/clip-${i}.mov`, folder: `~/Videos/Trip ${i}` }),
    );
    const b = new FakeBackend().on('compress_list', () => mediaListing([hostile, ...clips]));
    await openCompress(b);
    // The photo saves less than half and starts unticked: it is not named.
    await press(screen.getByTestId('compress-run'));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Compress 10 files?');
    const names = (list: Element) =>
      [...list.querySelectorAll(':scope > li')].map((li) => [
        li.querySelector('.confirm-name')?.firstChild?.textContent,
        li.querySelector('.confirm-folder')?.textContent,
      ]);
    const shown = names(screen.getByTestId('compress-confirm-files'));
    expect(shown).toEqual(clips.slice(0, 8).map((c, i) => [c.name, `~/Videos/Trip ${i}`]));
    const more = screen.getByTestId('compress-confirm-more');
    expect(more.querySelector('summary')?.textContent).toBe('and 2 more');
    expect(names(more.querySelector('ul')!)).toEqual([
      ['clip-8.mov', '~/Videos/Trip 8'],
      ['clip-9.mov', '~/Videos/Trip 9'],
    ]);
    expect(dialog.textContent).not.toContain(HOSTILE);

    // Eight or fewer: no "more" line.
    await key('Escape');
    for (const c of clips.slice(2)) await press(within(rows().find((r) => r.dataset.path === c.path)!).getByRole('checkbox'));
    await press(screen.getByTestId('compress-run'));
    expect(names(screen.getByTestId('compress-confirm-files'))).toEqual([
      ['clip-0.mov', '~/Videos/Trip 0'],
      ['clip-1.mov', '~/Videos/Trip 1'],
    ]);
    expect(screen.queryByTestId('compress-confirm-more')).toBeNull();
  });

  it('a run leaves the files the user unticked unticked in the new listing', async () => {
    const b = new FakeBackend()
      .on('compress_list', () => mediaListing([wedding, trip, hostile]))
      .on('compress_run', (a) => (a.paths as string[]).map((p) => compressResult(p)));
    await openCompress(b);
    await press(within(rows()[1]).getByRole('checkbox'));
    expect(screen.getByTestId('compress-selection').textContent).toBe('1 selected · 10.0 GB');
    await press(screen.getByTestId('compress-run'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Compress' }));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Close' }));
    expect(b.count('compress_list')).toBe(2);
    expect(rows().map((r) => (r.querySelector('input') as HTMLInputElement).checked)).toEqual([true, false, false]);
  });

  it('shows the check when a file is done beside a skipped one', async () => {
    const b = new FakeBackend()
      .on('compress_list', () => mediaListing([wedding, trip]))
      .on('compress_run', () => [
        compressResult(wedding.path, { before: 10 * GiB, after: 3 * GiB }),
        compressResult(trip.path, { status: 'skipped', after: 0, newPath: null, reason: 'read-only' }),
      ]);
    await openCompress(b);
    await press(screen.getByTestId('compress-run'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Compress' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('heading').textContent).toBe('Saved 7.0 GB');
    expect(dialog.querySelector('.dialog-icon path')?.getAttribute('d')).toBe('M5 12.5l4.5 4.5L19 7');
    expect(dialog.classList.contains('dialog-warning')).toBe(false);
  });

  it('a failure to show a new file shows inside the result, above its backdrop', async () => {
    const b = new FakeBackend()
      .on('compress_list', () => mediaListing([wedding]))
      .on('compress_run', () => [compressResult(wedding.path, { newPath: '/home/ann/Videos/Family/wedding.mp4' })])
      .on('reveal', () => Promise.reject('not found'));
    await openCompress(b);
    // An error from before the dialog opened stays on the page only.
    await act(async () => {
      b.on('compress_list', () => Promise.reject('state lock poisoned'));
      fireEvent.click(screen.getByTestId('compress-refresh'));
      await flush();
    });
    b.on('compress_list', () => mediaListing([]));
    await press(screen.getByTestId('compress-run'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Compress' }));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).queryByTestId('dialog-error')).toBeNull();
    await press(within(dialog).getByRole('button', { name: 'Show in the file manager' }));
    const shown = within(dialog).getByTestId('dialog-error');
    expect(shown.getAttribute('role')).toBe('alert');
    expect(shown.textContent).toBe('not found');
    expect(screen.getByTestId('error-banner').textContent).toBe('not found');
    // Its Close clears the page's banner too; the dialog stays open.
    await press(within(shown).getByRole('button', { name: 'Close' }));
    expect(within(dialog).queryByTestId('dialog-error')).toBeNull();
    expect(screen.queryByTestId('error-banner')).toBeNull();
    expect(screen.getByRole('dialog')).toBe(dialog);
  });

  it('names the Trash in Vietnamese, and forgets its level when the view is left', async () => {
    const b = new FakeBackend().on('compress_list', () => mediaListing([wedding]));
    b.on('app_info', () => appInfo({ locale: 'vi-VN' }));
    const shell = await openCompress(b);
    await press(screen.getByRole('button', { name: 'Cao' }));
    expect(screen.getByTestId('compress-hint').textContent).toBe('Giữ độ phân giải (tới 4K), nén nhẹ.');
    await press(screen.getByTestId('compress-run'));
    expect(screen.getByRole('dialog').textContent).toContain('vào Thùng rác');
    expect(screen.getByTestId('compress-intro').textContent).toContain('Thùng rác');

    await showView(shell, { name: 'overview' });
    expect(b.listenerCount('compress-progress')).toBe(0);
    await showView(shell, { name: 'compress' });
    expect(screen.getByRole('button', { name: 'Cân bằng' }).getAttribute('aria-pressed')).toBe('true');
    expect(b.calls.filter((c) => c.cmd === 'compress_list').map((c) => c.args.level)).toEqual([
      'balanced',
      'high',
      'balanced',
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('recovery notice', () => {
  const hidden: WorkNote = {
    kind: 'hiddenOriginal',
    folder: '/home/ann/Pictures',
    file: `.${HOSTILE}.clarn-old.jpg`,
    name: `${HOSTILE}.jpg`,
    detail: 'outside your home folder',
  };
  const kept: WorkNote = {
    kind: 'keptAs',
    folder: '/home/ann/Videos',
    file: 'clip (compressed).mp4',
    name: 'clip.mp4',
    detail: null,
  };

  it('tells at start-up what the recovery could not put right, over any view, in the chosen language', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo({ recovery: [hidden, kept] }));
    const shell = await mountApp(b);
    const notice = screen.getByTestId('recovery-notice');
    expect(notice.querySelector('img')).toBeNull();
    expect([...notice.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      `${HOSTILE}.jpg is still hidden as .${HOSTILE}.clarn-old.jpg in ~/Pictures: Clarn could not put it back (outside ` +
        `your home folder). Show hidden files in the file manager (Ctrl+H) and rename .${HOSTILE}.clarn-old.jpg to ` +
        `${HOSTILE}.jpg, or to another name if that one is taken.`,
      'The compressed copy of clip.mp4 is kept as clip (compressed).mp4 in ~/Videos, because another file now has the name clip.mp4.',
    ]);
    act(() => shell.updateSettings({ lang: 'vi' }));
    expect(within(screen.getByTestId('recovery-notice')).getByText('Việc nén chưa xong')).toBeTruthy();
    expect(screen.getByTestId('recovery-notice').querySelectorAll('li')[1].textContent).toBe(
      'Bản nén của clip.mp4 được giữ dưới tên clip (compressed).mp4 trong ~/Videos, vì giờ đã có một file khác mang tên clip.mp4.',
    );
    await showView(shell, { name: 'settings' });
    expect(screen.getByTestId('recovery-notice')).toBeTruthy();
  });

  it('stays closed for the notes closed, and comes back with a listing that tells something new', async () => {
    let recovery: WorkNote[] = [hidden, kept];
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ recovery: [hidden, kept] }))
      .on('compress_list', () => mediaListing([trip], { recovery }));
    const shell = await mountApp(b);
    await press(within(screen.getByTestId('recovery-notice')).getByRole('button', { name: 'Close' }));
    expect(screen.queryByTestId('recovery-notice')).toBeNull();
    await showView(shell, { name: 'compress' });
    expect(screen.queryByTestId('recovery-notice')).toBeNull();

    const busy: WorkNote = {
      kind: 'journalBusy',
      folder: '/home/ann/.local/share/app',
      file: 'work-files.json',
      name: '',
      detail: null,
    };
    recovery = [hidden, kept, busy];
    await press(screen.getByTestId('compress-refresh'));
    expect([...screen.getByTestId('recovery-notice').querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      'Another copy of Clarn is using its work journal work-files.json in ~/.local/share/app. What a cut-short compression left is put right once it ends.',
    ]);
    // Put right since: the next listing no longer tells it.
    recovery = [];
    await press(screen.getByTestId('compress-refresh'));
    expect(screen.queryByTestId('recovery-notice')).toBeNull();
  });

  const missing: WorkNote = {
    kind: 'folderMissing',
    folder: '/home/ann/Gone',
    file: '.c.clarn-old.jpg',
    name: 'c.jpg',
    detail: null,
  };
  const forgotten = { kind: 'folderMissing', folder: '/home/ann/Gone', file: '.c.clarn-old.jpg', name: 'c.jpg' };

  // The core's notes, less the note a listing was asked to forget.
  function forgetting(notes: WorkNote[]) {
    let recovery = notes;
    return (a: Record<string, unknown>) => {
      const forget = a.forget as WorkNote | undefined;
      if (forget) recovery = recovery.filter((n) => n.file !== forget.file);
      return mediaListing([trip], { recovery });
    };
  }
  const lineTexts = () =>
    [...screen.getByTestId('recovery-notice').querySelectorAll('.recovery-line-text')].map((e) => e.textContent);

  it('forgets a note the core can no longer look at once confirmed, with a listing at "balanced" away from the view', async () => {
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ recovery: [hidden, missing] }))
      .on('compress_list', forgetting([hidden, missing]));
    await mountApp(b);
    // The original still hidden in a folder the core looks at each time
    // cannot be forgotten; the one in a folder found nowhere can.
    const forget = within(screen.getByTestId('recovery-notice')).getAllByTestId('recovery-forget');
    expect(forget).toHaveLength(1);
    await press(forget[0]);
    expect(within(screen.getByRole('dialog')).getByTestId('recovery-forget-body').textContent).toBe(
      'Clarn first looks for the folder once more. If it finds it, nothing is forgotten: Clarn puts it right as at every ' +
        'start, so your original ends up as c.jpg there, or in the Trash as c.jpg when the compressed copy keeps that name. ' +
        'If it does not, Clarn stops looking for .c.clarn-old.jpg of ~/Gone and will not name it again, and the file itself ' +
        'is not touched: if it is still somewhere, it stays there as it is, hidden.',
    );
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(b.calls.filter((c) => c.cmd === 'compress_list')).toEqual([]);
    expect(lineTexts()).toHaveLength(2);

    await press(within(screen.getByTestId('recovery-notice')).getByTestId('recovery-forget'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Forget' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(b.calls.filter((c) => c.cmd === 'compress_list').map((c) => c.args)).toEqual([
      { level: 'balanced', forget: forgotten },
    ]);
    expect(lineTexts()).toEqual([expect.stringContaining('is still hidden as')]);
    expect(within(screen.getByTestId('recovery-notice')).queryByTestId('recovery-forget')).toBeNull();
  });

  it("forgets through the compress view's own listing at its level while it is shown, never while a run goes on", async () => {
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ recovery: [missing] }))
      .on('compress_list', forgetting([missing]));
    const shell = await openCompress(b);
    await press(screen.getByRole('button', { name: 'High' }));
    await act(async () => {
      b.emit('work', { kind: 'compress', command: 'compress_run', call: 'c.1', running: true });
      await flush();
    });
    expect((screen.getByTestId('recovery-forget') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      b.emit('work', { kind: 'compress', command: 'compress_run', call: 'c.1', running: false });
      await flush();
    });
    await press(screen.getByTestId('recovery-forget'));
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Forget' }));
    expect(b.calls.filter((c) => c.cmd === 'compress_list').map((c) => c.args)).toEqual([
      { level: 'balanced' },
      { level: 'high' },
      { level: 'high', forget: forgotten },
    ]);
    expect(screen.queryByTestId('recovery-notice')).toBeNull();
    expect(rows().map((r) => r.dataset.path)).toEqual([trip.path]);
    await showView(shell, { name: 'overview' });
    expect(screen.queryByTestId('recovery-notice')).toBeNull();
  });

  // A home reached through a link: the core names the folder by where it
  // really lies, and the notice and the forget confirmation name it in the
  // "~" form, as a folder of the home; the core is asked to forget the note
  // by the texts it gave.
  it('names a folder of a home reached through a link as one of the home', async () => {
    const linked: WorkNote = { ...missing, folder: '/data/home/ann/Gone' };
    const b = new FakeBackend()
      .on('app_info', () => appInfo({ home: '/home/ann', realHome: '/data/home/ann', recovery: [linked] }))
      .on('compress_list', forgetting([linked]));
    await mountApp(b);
    const [line] = lineTexts();
    expect(line).toContain('c.jpg was being compressed in ~/Gone when Clarn stopped');
    expect(line).toContain('Clarn looks for it through your home folder');
    expect(line).not.toContain('outside your home folder');
    await press(screen.getByTestId('recovery-forget'));
    expect(within(screen.getByRole('dialog')).getByTestId('recovery-forget-body').textContent).toContain(
      '.c.clarn-old.jpg of ~/Gone ',
    );
    await press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Forget' }));
    expect(b.calls.filter((c) => c.cmd === 'compress_list').map((c) => c.args)).toEqual([
      { level: 'balanced', forget: { ...forgotten, folder: '/data/home/ann/Gone' } },
    ]);
  });

  it('takes the notes a search beside the window hands over, in place of those it had', async () => {
    const b = new FakeBackend().on('app_info', () => appInfo({ recovery: [hidden, missing] }));
    await mountApp(b);
    expect(lineTexts()).toHaveLength(2);
    await act(async () => {
      b.emit('compress-recovery', [hidden]);
      await flush();
    });
    expect(lineTexts()).toEqual([expect.stringContaining('is still hidden as')]);
    await act(async () => {
      b.emit('compress-recovery', []);
      await flush();
    });
    expect(screen.queryByTestId('recovery-notice')).toBeNull();
  });
});
