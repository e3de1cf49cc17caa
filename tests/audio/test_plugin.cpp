// A plug-in as the audio layer expects one: it exports the entry with the interface version.
extern "C" __attribute__((visibility("default"))) int GuardavozAudioPlugin() {
    return 1;
}
