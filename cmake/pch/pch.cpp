// Holder of the precompiled system headers that the libraries reuse.
