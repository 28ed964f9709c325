/*
 * Registers the sound files' resources, which static linking can leave unregistered.
 */
#include "SoundPlayer.h"

#include <QtGlobal>

void InitSoundResources() {
    Q_INIT_RESOURCE(tintafall_sounds);
}
