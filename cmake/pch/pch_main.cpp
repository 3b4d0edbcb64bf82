// Holder of the precompiled system headers that the test and benchmark programs reuse.
int main() { return 0; }
