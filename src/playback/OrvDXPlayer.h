#pragma once

#include "AudioTypes.h"
#include "OrvAudioProgress.h"
#include "OrvLists.h"
#include "PlayerLink.h"

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
#include "OrvLevel.h"
#include <QThread>

// Plays one audio file at a time through the audio layer, feeds two level meters from what is
// heard, and keeps the file's timing data: a cue point (where its quiet tail begins), a cue-in
// (where playback starts), an intro length and three texts taken from the file name.
//
// Everything runs on the user-interface thread; the stream's syncs arrive on the audio layer's
// thread and are handed over to it.
class TOrvDXPlayer : public QObject {
    Q_OBJECT
public:
    enum TClearProgressItem { cpPosition, cpCue, cpIntro, cpPerformer, cpTitle, cpCode };
    // A set of TClearProgressItem: bit n for item n.
    using TClearProgressItems = unsigned;
    static constexpr TClearProgressItems AllClearProgressItems = 0x3F;

    // The owner must be a widget for the output device to be set up.
    explicit TOrvDXPlayer(QObject *owner);
    ~TOrvDXPlayer() override;

    void LoadFile(const QString &path);
    // Plays on into next with no break once the loaded file reaches endSecs, from startSecs of
    // next (both exact to the sample). False when next cannot follow (another format, not
    // readable). OnNextFile tells when it is heard.
    bool ChainFile(const QString &next, double endSecs, double startSecs);
    void Play();
    void Pause();
    void Stop();
    double GetLength() const;
    double GetPosition() const;
    void SetPosition(double seconds);
    bool IsPlaying() const;
    void SetCueSecs(double seconds);
    void SetIntroSecs(double seconds);

    // Tags a client may keep; the player never reads them.
    int TipoAudio = 0;
    bool EsMusica = false;
    int PlayerNumber = -1;
    bool IsAssigned = false;
    // Plain settings, read when they are used.
    int CueLevel = 4000;
    bool DecodeFileName = true;
    bool AutoGetWave = false;
    TClearProgressItems ClearProgressItems = AllClearProgressItems;

    QString AudioCode() const { return FAudioCode; }
    void SetAudioCode(const QString &value);
    QString AudioName() const { return FAudioName; }
    void SetAudioName(const QString &value);
    QString PerformerName() const { return FPerformerName; }
    void SetPerformerName(const QString &value);
    DWORD AudioDeviceIndex() const { return FAudioDeviceIndex; }
    void SetAudioDeviceIndex(DWORD value);
    bool AutoCue() const { return FAutoCue; }
    void SetAutoCue(bool value);
    int Volume() const { return FVolume; }
    void SetVolume(int value);
    bool Loop() const { return FLoop; }
    void SetLoop(bool value);
    TOrvAudioProgress *AudioProgress() const { return FAudioProgress; }
    void SetAudioProgress(TOrvAudioProgress *value);
    TOrvLevel *LevelLeft() const { return FLevelLeft; }
    void SetLevelLeft(TOrvLevel *value);
    TOrvLevel *LevelRight() const { return FLevelRight; }
    void SetLevelRight(TOrvLevel *value);
    int FadeTimeMS() const { return FFadeTimeMS; }
    void SetFadeTimeMS(int value);
    double CueInSecs() const { return FCueInSecs; }
    void SetCueInSecs(double value);
    bool CueInEnabled() const { return FCueInEnabled; }
    void SetCueInEnabled(bool value);

    QString Error() const { return FError; }
    QString FileName() const { return FFileName; }
    double CueSecs() const { return FCueSecs; }
    double IntroSecs() const { return FIntroSecs; }
    HSTREAM Stream() const { return FStream; }
    bool TimerActive() const;

    // Background readers: a search for the cue point and a reader of the waveform, started by
    // LoadFile as AutoCue and AutoGetWave say. Deliveries come back here on the user-interface
    // thread, and only while the file they read is still the one loaded (same generation).
    void StartCueSearch();
    void StartWaveReader();
    quint64 Generation() const { return FGeneration; }
    void CueFound(double cueSecs);
    void WaveSamplesReady(TIntegerList *list);
    // The last search started, while it runs.
    QThread *CueSearch() const { return FCueSearch; }

signals:
    void OnProgress(TOrvDXPlayer *sender);
    void OnPlay(TOrvDXPlayer *sender);
    void OnStop(TOrvDXPlayer *sender);
    // The stream played to its end (not looping); OnStop follows.
    void OnEnd(TOrvDXPlayer *sender);
    // A chained file is heard now: FileName, the length and the position are its own.
    void OnNextFile(TOrvDXPlayer *sender);
    void OnCueReached(TOrvDXPlayer *sender);
    void OnCueFound(TOrvDXPlayer *sender);
    // The list is the reader's and valid only during the call.
    void OnSamplesFound(TOrvDXPlayer *sender, TIntegerList *list);

private:
    void InitDevice();
    void FreeStream();
    void ApplyCueIn();
    void DoCueReached();
    void UpdateProgress();
    void ClearProgress();
    void UpdateLevels();
    void TimerTick();
    // Takes up the chained file once it is heard.
    void FollowChain();
    void TakeNames(const QString &path);
    void SetMeter(TOrvLevel *meter, int level);
    void EndSync();
    void CueSync();
    void SlideSync();
    static void EndSyncProc(HSYNC sync, DWORD channel, DWORD data, void *user);
    static void CueSyncProc(HSYNC sync, DWORD channel, DWORD data, void *user);
    static void SlideSyncProc(HSYNC sync, DWORD channel, DWORD data, void *user);

    QString FAudioCode;
    QString FAudioName;
    QString FPerformerName;
    DWORD FAudioDeviceIndex = 1;
    bool FAutoCue = true;
    int FVolume = 100;
    bool FLoop = false;
    QPointer<TOrvAudioProgress> FAudioProgress;
    QPointer<TOrvLevel> FLevelLeft;
    QPointer<TOrvLevel> FLevelRight;
    int FFadeTimeMS = 3000;
    double FCueInSecs = 0;
    bool FCueInEnabled = false;
    QString FError;

    QString FFileName;
    QString FChainedName;
    DWORD FFilesHeard = 0; // chained files taken up
    double FChainEndSecs = 0;
    HSTREAM FStream = 0;
    qint64 FInitialisedDevice = -1;
    double FCueSecs = 0;
    double FIntroSecs = 0;
    HSYNC FCueSync = 0;
    bool FCueReached = false;
    QTimer *FTimer = nullptr;
    TPlayerLinkPtr FLink;
    quint64 FGeneration = 0;
    QPointer<QThread> FCueSearch;
};

// A peak (0..32768) as the meters show it: 0 for 0, else 20 log10(peak / 32768) rounded
// (halves to even) plus 90, so 1..32768 give 0..90.
int LevelToDB(quint16 peak);

// The three texts a file name gives: "CODE - PERFORMER - TITLE.ext".
QString ExtractCode(const QString &path);
QString ExtractPerformer(const QString &path);
QString ExtractTitle(const QString &path);
