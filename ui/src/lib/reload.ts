// A page that the window loaded again after its renderer ended carries
// this mark as the fragment of its address. The page takes it once: it
// shows that it was reloaded and drops the mark, so that nothing is shown
// again on a later load.
export const RELOADED_MARK = '#reloaded';

export function takeReloadMark(location: Pick<Location, 'hash' | 'pathname' | 'search'>, history: Pick<History, 'replaceState' | 'state'>): boolean {
  if (location.hash !== RELOADED_MARK) return false;
  try {
    history.replaceState(history.state, '', location.pathname + location.search);
  } catch {
    // The mark stays in the address; the page was reloaded all the same.
  }
  return true;
}
