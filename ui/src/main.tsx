import { render } from 'preact';
import './style.css';
import { createTracker } from './analytics';
import { defaultApi } from './api';
import { App } from './App';
import { readStorage } from './settings';
import { Shell } from './shell';

const api = defaultApi();
const shell = new Shell(api, createTracker(api), {
  storage: readStorage(),
  window,
  document,
  navigatorLanguage: navigator.language ?? 'en',
});

render(<App shell={shell} />, document.getElementById('root')!);
void shell.start();
