// The page's address keeps, in its fragment, the view it shows and the
// language the user chose ("#view=trash&lang=vi"): the window still reads it
// once the page's renderer has ended, loads the page again on that view,
// and speaks that language in what it says itself. A page loaded again
// after its renderer ended also carries the mark "reloaded", which the page
// takes once: it shows that it was reloaded and drops the mark, so that
// nothing is shown again on a later load.
import type { LangSetting } from './i18n';
import { viewTitle, type View, type ViewName } from './view';

export const RELOADED_MARK = 'reloaded';

const VIEWS: readonly ViewName[] = ['overview', 'health', 'uninstall', 'compress', 'ports', 'trash', 'settings'];

// The view a title names ("trash", "category/projects"), or null.
export function viewOfTitle(title: string | null): View | null {
  if (title === null) return null;
  if (title.startsWith('category/')) {
    const key = title.slice('category/'.length);
    return key ? { name: 'category', key } : null;
  }
  return (VIEWS as readonly string[]).includes(title) ? { name: title as ViewName } : null;
}

export interface PageAddress {
  reloaded: boolean;
  view: View | null;
}

export function readAddress(hash: string): PageAddress {
  const params = new URLSearchParams(hash.startsWith('#') ? hash.slice(1) : hash);
  return { reloaded: params.has(RELOADED_MARK), view: viewOfTitle(params.get('view')) };
}

// The fragment for what the page shows: the view unless it is the overview,
// the language unless it follows the system. Empty when there is neither.
export function addressFragment(view: View, lang: LangSetting): string {
  const params = new URLSearchParams();
  if (view.name !== 'overview') params.set('view', viewTitle(view));
  if (lang !== 'auto') params.set('lang', lang);
  return params.toString();
}

type Place = Pick<Location, 'hash' | 'pathname' | 'search'>;
type Past = Pick<History, 'replaceState' | 'state'>;

// Writes the fragment into the address without loading anything. A failure
// leaves the address as it was: the page only loses its place on a reload.
export function writeAddress(location: Place, history: Past, fragment: string): void {
  const hash = fragment ? `#${fragment}` : '';
  if (location.hash === hash || (location.hash === '#' && hash === '')) return;
  try {
    history.replaceState(history.state, '', location.pathname + location.search + hash);
  } catch {
    // The address keeps what it had.
  }
}

// Takes the mark from the address, keeping the rest: whether the page was
// loaded again, and the view it was on.
export function takeReloadMark(location: Place, history: Past): PageAddress {
  const address = readAddress(location.hash);
  if (address.reloaded) {
    const params = new URLSearchParams(location.hash.slice(1));
    params.delete(RELOADED_MARK);
    const rest = params.toString();
    try {
      history.replaceState(history.state, '', location.pathname + location.search + (rest ? `#${rest}` : ''));
    } catch {
      // The mark stays in the address; the page was reloaded all the same.
    }
  }
  return address;
}
