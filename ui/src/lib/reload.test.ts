import { describe, expect, it } from 'vitest';
import { addressFragment, readAddress, takeReloadMark, viewOfTitle, writeAddress } from './reload';

function place(hash: string) {
  const replaced: string[] = [];
  const location = { hash, pathname: '/index.html', search: '' };
  const history = {
    state: null,
    replaceState: (_state: unknown, _title: string, url?: string | URL | null) => void replaced.push(String(url)),
  };
  return { location, history, replaced };
}

describe('the reload mark', () => {
  it('is taken once and dropped from the address, which keeps the view', () => {
    const p = place('#reloaded');
    expect(takeReloadMark(p.location, p.history)).toEqual({ reloaded: true, view: null });
    expect(p.replaced).toEqual(['/index.html']);
    const q = place('#reloaded&view=trash&lang=vi');
    expect(takeReloadMark(q.location, q.history)).toEqual({ reloaded: true, view: { name: 'trash' } });
    expect(q.replaced).toEqual(['/index.html#view=trash&lang=vi']);
  });

  it.each(['', '#', '#reloaded2', '#Reloaded', '#other', '#view=trash'])('is not %j', (hash) => {
    const p = place(hash);
    expect(takeReloadMark(p.location, p.history).reloaded).toBe(false);
    expect(p.replaced).toEqual([]);
  });

  it('counts even when the address cannot be changed', () => {
    const p = place('#reloaded');
    p.history.replaceState = () => {
      throw new Error('SecurityError');
    };
    expect(takeReloadMark(p.location, p.history).reloaded).toBe(true);
  });
});

describe('the address of what the page shows', () => {
  it('names the view unless it is the overview, and the language unless it follows the system', () => {
    expect(addressFragment({ name: 'overview' }, 'auto')).toBe('');
    expect(addressFragment({ name: 'trash' }, 'auto')).toBe('view=trash');
    expect(addressFragment({ name: 'overview' }, 'vi')).toBe('lang=vi');
    expect(addressFragment({ name: 'category', key: 'dev_caches' }, 'en')).toBe('view=category%2Fdev_caches&lang=en');
  });

  it('reads back every view it writes, and nothing else', () => {
    for (const view of [
      { name: 'health' },
      { name: 'settings' },
      { name: 'compress' },
      { name: 'category', key: 'projects' },
    ] as const) {
      expect(readAddress(`#${addressFragment(view, 'vi')}`).view).toEqual(view);
    }
    for (const title of ['', 'category/', 'elsewhere', 'Trash', 'trash/x']) expect(viewOfTitle(title)).toBeNull();
    expect(readAddress('#view=nope').view).toBeNull();
  });

  it('is written only when it changes, and a failure leaves it', () => {
    const p = place('#view=trash');
    writeAddress(p.location, p.history, 'view=trash');
    expect(p.replaced).toEqual([]);
    writeAddress(p.location, p.history, '');
    expect(p.replaced).toEqual(['/index.html']);
    const q = place('');
    writeAddress(q.location, q.history, '');
    expect(q.replaced).toEqual([]);
    q.history.replaceState = () => {
      throw new Error('SecurityError');
    };
    expect(() => writeAddress(q.location, q.history, 'view=health')).not.toThrow();
  });
});
