#pragma once
// How the window's web engine draws the page, chosen before it starts.

namespace clarn {

// Painting and compositing without OpenGL, which under a software GL
// (Mesa's llvmpipe) has crashed the page's renderer. A value the user set
// for the same variable is kept. Call before any other thread runs (the
// environment is not safe to change while another thread reads it), and so
// before the window module is loaded: WebKit's allocator starts a thread of
// its own as its library loads.
void choose_rendering_path();

}  // namespace clarn
