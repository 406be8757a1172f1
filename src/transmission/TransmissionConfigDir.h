#pragma once

#include <boost/filesystem/path.hpp>
#include <vector>

#include "io/IFileStreamProvider.h"
#include "store/ClientEnvironment.h"

// Where Transmission keeps its state, and what makes a directory Transmission's.

// Whether dir holds the directories "torrents" and "resume". Never throws.
bool HasStateDirectories(const boost::filesystem::path& dir);

// Whether dir holds the directories "torrents" and "resume", or at least Transmission's
// "settings.json" (a daemon set up but never started). Never throws.
bool HoldsTransmissionState(const boost::filesystem::path& dir);

// Where Transmission's programs keep their state when given no directory, in the order looked
// for: $TRANSMISSION_HOME, $XDG_CONFIG_HOME/transmission-daemon (the daemon's),
// $XDG_CONFIG_HOME/transmission (the desktop clients'), $XDG_CONFIG_HOME being ~/.config when
// unset (~: $HOME, or else the user's home), and
// /var/lib/transmission-daemon/.config/transmission-daemon (Debian's system daemon). Never throws
// but std::bad_alloc.
std::vector<boost::filesystem::path> TransmissionDefaultDirs(const ClientEnvironment& environment);

// Readies dir to be written: creates "torrents" and "resume" through the provider when dir
// holds only "settings.json" (so a run that does not become final takes them back, and a dry run
// creates nothing). Throws Exception "Bad Transmission configuration directory: \"<dir>\": ..."
// saying what is missing, or the provider's failure to create them.
void PrepareTransmissionDir(const boost::filesystem::path& dir, IFileStreamProvider& provider);
