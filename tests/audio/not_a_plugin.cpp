// A shared object without the plug-in entry: the audio layer must refuse it.
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 1;
}
