import { describe, expect, it } from 'vitest';
import { makeTranslate } from '../../lib/i18n';
import type { WorkNote, WorkNoteKind } from '../../lib/types';
import { forgetBody, forgettable, forgottenNote, noteKey, openNotes, recoveryLines, sameNotes } from './recovery';

const note = (kind: WorkNoteKind, over: Partial<WorkNote> = {}): WorkNote => ({
  kind,
  folder: '/home/ann/Pictures',
  file: '.a.clarn-old.jpg',
  name: 'a.jpg',
  detail: null,
  ...over,
});

describe('recovery notes', () => {
  it('say that a folder on a mount that does not answer is out of reach, naming the mount, in either language', () => {
    const notes = [note('folderNotAnswering', { folder: '/home/ann/remote/Trip', detail: '/home/ann/remote' })];
    expect(recoveryLines(makeTranslate('en', 'linux'), notes, '/home/ann').map((l) => l.text)).toEqual([
      'a.jpg was being compressed in ~/remote/Trip when Clarn stopped, and ~/remote, where that folder lies, does not ' +
        'answer now (a network share or a disk that went away). Your original is still there as .a.clarn-old.jpg, a hidden ' +
        'file. Clarn looks again each time it starts, and puts it right once the share or disk is back.',
    ]);
    expect(recoveryLines(makeTranslate('vi', 'linux'), notes, '/home/ann').map((l) => l.text)).toEqual([
      'a.jpg đang được nén trong ~/remote/Trip thì Clarn dừng lại, và ~/remote, nơi chứa thư mục đó, hiện không phản hồi ' +
        '(một thư mục mạng hoặc ổ đĩa đã bị ngắt). Bản gốc của bạn vẫn nằm ở đó dưới tên .a.clarn-old.jpg, một file ẩn. ' +
        'Mỗi lần khởi động, Clarn sẽ xem lại và đưa nó về đúng chỗ khi thư mục mạng hoặc ổ đĩa hoạt động trở lại.',
    ]);
    expect(forgettable(notes[0])).toBe(false);
  });

  it('are worded from their kind and names, in either language, the folder in the "~" form', () => {
    const notes = [
      note('hiddenOriginal', { detail: 'Permission denied' }),
      note('folderMissing'),
      note('leftover', { folder: '/mnt/x', file: '.clip.clarn.mp4', name: '', detail: 'Read-only file system' }),
      note('keptAs', { folder: '/home/ann/Videos', file: 'clip (compressed).mp4', name: 'clip.mp4' }),
      note('journalUnusable', {
        folder: '/home/ann/.local/share/app',
        file: 'work-files.json',
        name: '',
        detail: 'its text is not a work journal (something else changed it)',
      }),
      note('journalBusy', { folder: '/home/ann/.local/share/app', file: 'work-files.json', name: '' }),
      note('folderMissingPair', { folder: '/home/ann/Trip', file: '.b.clarn-old.jpg', name: 'b.jpg' }),
      note('journalNamed', { folder: '/home/ann/Trip', file: '.b.clarn-old.jpg', name: 'b.jpg' }),
    ];
    const en = recoveryLines(makeTranslate('en', 'linux'), notes, '/home/ann').map((l) => l.text);
    expect(en).toEqual([
      'a.jpg is still hidden as .a.clarn-old.jpg in ~/Pictures: Clarn could not put it back (Permission denied). ' +
        'Show hidden files in the file manager (Ctrl+H) and rename .a.clarn-old.jpg to a.jpg, or to another name if that one is taken.',
      'a.jpg was being compressed in ~/Pictures when Clarn stopped, and Clarn cannot find that folder any more. In it, a.jpg ' +
        'is the compressed copy and .a.clarn-old.jpg (a hidden file) is your original: to keep the original, move a.jpg to ' +
        'the Trash and rename .a.clarn-old.jpg to a.jpg; to keep the compressed copy, move .a.clarn-old.jpg to the Trash. ' +
        'Show hidden files with Ctrl+H. To put it right, bring the folder back where it was, or anywhere in your home ' +
        'folder: each time it starts, and when you choose Forget, Clarn looks for it through your home folder and puts ' +
        'right what it finds. If you put a copy of the folder back where it was and did there what this note says, the ' +
        'note goes by itself at the next start that looks through all of your home folder. Otherwise, for a folder Clarn ' +
        'cannot find (copied to another disk, say), Forget ends this note.',
      '.clip.clarn.mp4 in /mnt/x is a copy Clarn made and could not remove (Read-only file system). You can move it to the Trash.',
      'The compressed copy of clip.mp4 is kept as clip (compressed).mp4 in ~/Videos, because another file now has the name clip.mp4.',
      'Clarn cannot use its work journal work-files.json in ~/.local/share/app: its text is not a work journal (something else ' +
        'changed it). Until you move it away, what a cut-short compression left is not put right, and files are not compressed ' +
        'under their own name.',
      'Another copy of Clarn is using its work journal work-files.json in ~/.local/share/app. What a cut-short compression ' +
        'left is put right once it ends.',
      'b.jpg was being compressed in ~/Trip when Clarn stopped, and Clarn cannot find that folder any more. In it, ' +
        '.b.clarn-old.jpg (a hidden file) is either your original or the compressed copy; the compressed copy is the smaller ' +
        'file. If b.jpg is not beside it, rename .b.clarn-old.jpg to b.jpg; if both are there, keep the one you want as ' +
        'b.jpg and move the other to the Trash. Show hidden files with Ctrl+H. To put it right, bring the folder back ' +
        'where it was, or anywhere in your home folder: each time it starts, and when you choose Forget, Clarn looks for ' +
        'it through your home folder and puts right what it finds. If you put a copy of the folder back where it was and ' +
        'did there what this note says, the note goes by itself at the next start that looks through all of your home ' +
        'folder. Otherwise, for a folder Clarn cannot find (copied to another disk, say), Forget ends this note.',
      'The work journal Clarn cannot use says b.jpg was set aside as .b.clarn-old.jpg in ~/Trip. If .b.clarn-old.jpg is ' +
        'there (show hidden files with Ctrl+H), it is either your original or the compressed copy; the compressed copy is the ' +
        'smaller file. If b.jpg is not beside it, rename .b.clarn-old.jpg to b.jpg; if both are there, keep the one you want ' +
        'as b.jpg and move the other to the Trash. This note goes once .b.clarn-old.jpg is gone from that folder.',
    ]);
    // Only what the core can no longer look at may be forgotten.
    expect(notes.filter(forgettable).map((n) => n.kind)).toEqual(['folderMissing', 'folderMissingPair', 'journalNamed']);
    expect(forgottenNote(notes[0])).toEqual({
      kind: 'hiddenOriginal',
      folder: '/home/ann/Pictures',
      file: '.a.clarn-old.jpg',
      name: 'a.jpg',
    });
    const vi = recoveryLines(makeTranslate('vi', 'linux'), notes.slice(0, 4), '/home/ann').map((l) => l.text);
    expect(vi).toEqual([
      'a.jpg vẫn đang bị ẩn dưới tên .a.clarn-old.jpg trong ~/Pictures: Clarn không đưa nó về chỗ cũ được (Permission denied). ' +
        'Hãy hiện file ẩn trong trình quản lý file (Ctrl+H) và đổi tên .a.clarn-old.jpg thành a.jpg, hoặc thành một tên khác ' +
        'nếu đã có file khác mang tên đó.',
      'a.jpg đang được nén trong ~/Pictures thì Clarn dừng lại, và Clarn không còn tìm thấy thư mục đó. Trong thư mục đó, ' +
        'a.jpg là bản nén còn .a.clarn-old.jpg (một file ẩn) là bản gốc của bạn: để giữ bản gốc, hãy chuyển a.jpg vào Thùng ' +
        'rác rồi đổi tên .a.clarn-old.jpg thành a.jpg; để giữ bản nén, hãy chuyển .a.clarn-old.jpg vào Thùng rác. Nhấn ' +
        'Ctrl+H để hiện file ẩn. Để xử lý, hãy đưa thư mục về lại chỗ cũ, hoặc bất kỳ đâu trong thư mục nhà của bạn: mỗi ' +
        'lần khởi động, và khi bạn chọn Bỏ qua, Clarn sẽ tìm nó trong thư mục nhà của bạn và xử lý những gì tìm thấy. Nếu ' +
        'bạn đã chép một bản của thư mục về lại chỗ cũ và đã làm ở đó đúng như thông báo này hướng dẫn, thông báo sẽ tự mất ' +
        'ở lần khởi động sau mà Clarn tìm được khắp thư mục nhà của bạn. Nếu không, với một thư mục Clarn không tìm được ' +
        '(chẳng hạn đã được chép sang ổ đĩa khác), ' +
        'chọn Bỏ qua sẽ kết thúc thông báo này.',
      '.clip.clarn.mp4 trong /mnt/x là bản sao Clarn tạo ra và không xoá được (Read-only file system). Bạn có thể chuyển nó ' +
        'vào Thùng rác.',
      'Bản nén của clip.mp4 được giữ dưới tên clip (compressed).mp4 trong ~/Videos, vì giờ đã có một file khác mang tên clip.mp4.',
    ]);
  });

  // The core looks for a folder outside the home folder only in the folder
  // that held it and in the home folder: a note of one says to bring it
  // back to one of them, that a copy put back and seen to there ends it,
  // and that Forget ends it otherwise.
  it('of a folder outside the home folder say where to bring it back and that Forget ends them', () => {
    const outside = [
      note('folderMissing', { folder: '/media/ann/USB/Trip' }),
      note('folderMissingPair', { folder: '/home/annex/Trip' }),
    ];
    const en = recoveryLines(makeTranslate('en', 'linux'), outside, '/home/ann').map((l) => l.text);
    for (const text of en) {
      expect(text).toMatch(
        / Show hidden files with Ctrl\+H\. The folder is outside your home folder, so Clarn looks for it only in the folder that held it and in your home folder\. Bring it back to one of them: Clarn finds it at its next start, or when you choose Forget, and puts it right\. If you put a copy of the folder back where it was and did there what this note says, the note goes by itself at the next start that looks through all of your home folder\. Otherwise Forget ends this note\.$/,
      );
      expect(text).not.toContain('through your home folder');
    }
    expect(en[0]).toContain('in /media/ann/USB/Trip when');
    const vi = recoveryLines(makeTranslate('vi', 'linux'), outside, '/home/ann').map((l) => l.text);
    for (const text of vi) {
      expect(text).toMatch(
        / Nhấn Ctrl\+H để hiện file ẩn\. Thư mục này nằm ngoài thư mục nhà của bạn, nên Clarn chỉ tìm nó trong thư mục từng chứa nó và trong thư mục nhà của bạn\. Hãy đưa nó về một trong hai nơi đó: Clarn sẽ tìm thấy nó ở lần khởi động sau, hoặc khi bạn chọn Bỏ qua, và xử lý nó\. Nếu bạn đã chép một bản của thư mục về lại chỗ cũ và đã làm ở đó đúng như thông báo này hướng dẫn, thông báo sẽ tự mất ở lần khởi động sau mà Clarn tìm được khắp thư mục nhà của bạn\. Nếu không, chọn Bỏ qua sẽ kết thúc thông báo này\.$/,
      );
    }
    // Only the notes of a folder not found say where it is looked for.
    const inside = recoveryLines(makeTranslate('en', 'linux'), [note('hiddenOriginal', { folder: '/media/x' })], '/home/ann');
    expect(inside[0].text).not.toContain('outside your home folder');
  });

  // A home reached through a link (/home a link to /data/home): the core
  // names a folder by where it really lies, and a folder there is in the
  // home all the same, shown in the "~" form, in either language.
  it('of a folder in a home reached through a link say it is in the home', () => {
    const notes = [
      note('folderMissing', { folder: '/data/home/ann/Pictures/Trip' }),
      note('folderNotAnswering', { folder: '/data/home/ann/remote/Trip', detail: '/data/home/ann/remote' }),
    ];
    for (const lang of ['en', 'vi'] as const) {
      const t = makeTranslate(lang, 'linux');
      const linked = recoveryLines(t, notes, '/home/ann', '/data/home/ann').map((l) => l.text);
      expect(linked[0]).toContain(t('recoveryMissingInHome'));
      expect(linked[0]).not.toContain(t('recoveryMissingOutsideHome'));
      expect(linked[0]).toContain(' ~/Pictures/Trip ');
      expect(linked[0]).not.toContain('/data/home');
      expect(linked[1]).toContain(' ~/remote/Trip ');
      expect(linked[1]).toContain(' ~/remote,');
      // Told only the home as written, the page would call it outside.
      expect(recoveryLines(t, notes, '/home/ann')[0].text).toContain(t('recoveryMissingOutsideHome'));
    }
  });

  // Forgetting a folder not found first looks for it once more, and puts it
  // right (its original into the Trash, maybe) if it is found: the
  // confirmation says so. What a broken journal named is only no longer
  // named.
  it('have a forget confirmation that says what happens first', () => {
    expect(forgetBody(note('folderMissing'))).toBe('recoveryForgetBody');
    expect(forgetBody(note('folderMissingPair'))).toBe('recoveryForgetBody');
    expect(forgetBody(note('journalNamed'))).toBe('recoveryForgetNamedBody');
    const values = { name: 'a.jpg', file: '.a.clarn-old.jpg', folder: '~/Trip' };
    expect(makeTranslate('en', 'linux')('recoveryForgetBody', values)).toBe(
      'Clarn first looks for the folder once more. If it finds it, nothing is forgotten: Clarn puts it right as at every ' +
        'start, so your original ends up as a.jpg there, or in the Trash as a.jpg when the compressed copy keeps that name. ' +
        'If it does not, Clarn stops looking for .a.clarn-old.jpg of ~/Trip and will not name it again, and the file itself ' +
        'is not touched: if it is still somewhere, it stays there as it is, hidden.',
    );
    expect(makeTranslate('vi', 'linux')('recoveryForgetBody', values)).toBe(
      'Trước hết Clarn sẽ tìm thư mục đó thêm một lần. Nếu tìm thấy, Clarn không bỏ qua gì cả mà xử lý thư mục như mỗi lần ' +
        'khởi động: bản gốc của bạn sẽ mang tên a.jpg ở đó, hoặc nằm trong Thùng rác dưới tên a.jpg nếu bản nén giữ tên đó. ' +
        'Nếu không tìm thấy, Clarn sẽ thôi tìm .a.clarn-old.jpg của ~/Trip và sẽ không nhắc đến nó nữa, và bản thân file ' +
        'không bị động đến: nếu nó vẫn còn ở đâu đó, nó sẽ ở nguyên đó, vẫn bị ẩn.',
    );
    for (const lang of ['en', 'vi'] as const) {
      expect(makeTranslate(lang, 'linux')('recoveryForgetNamedBody', values)).not.toMatch(/Trash|Thùng rác/);
    }
  });

  it('copy a name holding braces as it is, and leave out a kind this page does not know', () => {
    const t = makeTranslate('en', 'linux');
    const odd = note('keptAs', { name: '{trash}.mp4', file: '{name} (compressed).mp4' });
    const lines = recoveryLines(t, [{ ...odd, kind: 'later' as WorkNoteKind }, odd], null);
    expect(lines.map((l) => l.text)).toEqual([
      'The compressed copy of {trash}.mp4 is kept as {name} (compressed).mp4 in /home/ann/Pictures, because another file now ' +
        'has the name {trash}.mp4.',
    ]);
  });

  it('are the same note again by their kind and names, and a closed one stays closed', () => {
    const a = note('hiddenOriginal', { detail: 'Permission denied' });
    const b = note('keptAs', { file: 'a (compressed).jpg' });
    expect(noteKey({ ...a, detail: 'Read-only file system' })).toBe(noteKey(a));
    expect(noteKey(b)).not.toBe(noteKey(a));
    expect(openNotes([a, b], new Set([noteKey(a)]))).toEqual([b]);
    expect(openNotes(undefined, new Set())).toEqual([]);
    expect(sameNotes([a, b], [{ ...a }, { ...b }])).toBe(true);
    expect(sameNotes([a], [{ ...a, detail: 'Read-only file system' }])).toBe(false);
  });
});
