import { render } from 'preact';
import './style.css';
import { createTracker } from './lib/analytics';
import { defaultApi } from './lib/api';
import { App } from './app/App';
import { readStorage } from './lib/settings';
import { takeReloadMark, writeAddress } from './lib/reload';
import { Shell } from './app/shell';

const api = defaultApi();
const address = takeReloadMark(window.location, window.history);
const shell = new Shell(api, createTracker(api), {
  storage: readStorage(),
  window,
  document,
  navigatorLanguage: navigator.language ?? 'en',
  reloaded: address.reloaded,
  view: address.view,
  writeAddress: (fragment) => writeAddress(window.location, window.history, fragment),
});

render(<App shell={shell} />, document.getElementById('root')!);
void shell.start();
