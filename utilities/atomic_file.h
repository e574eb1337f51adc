// Replaces a file so that a crash or a failed write leaves either the old or the new
// content, never a mix: write a temporary file beside it, sync it, rename it over the
// old one, then sync the directory so the rename itself survives a power cut.
// Error texts are German (they reach the user's message box); the system's reason follows
// in parentheses.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

struct TAtomicWriteOptions {
    // Permission bits of a new file. An existing file keeps its own unless forceMode is set.
    mode_t mode = 0644;
    bool forceMode = false;
    // Runs after the temporary file is complete and synced, before it replaces the old one;
    // returning false abandons the write. Lets tests fail the write at its riskiest point.
    std::function<bool(const QString& tempPath)> beforeRename;
};

// Returns false and fills error (naming the file) on any failure; the old file is then intact.
// A symbolic link is followed: its final target is replaced, in the target's directory, and
// the link stays. An existing file that the user may not write, or that is no regular file,
// is refused. Temporary files left by an earlier write that was killed are removed first.
bool WriteFileAtomically(const QString& path, const QByteArray& data,
                         const TAtomicWriteOptions& options, QString* error);

// The name of the temporary file a write of `fileName` uses, for a given six-character tag.
QString AtomicTempName(const QString& fileName, const QString& tag);

enum class TReadResult { Missing, Read, Failed };

// Reads a whole regular file. A missing file (or a link to nothing) is Missing; a FIFO,
// device or directory is Failed without waiting on it; error names the file.
TReadResult ReadRegularFile(const QString& path, QByteArray& data, QString* error);
