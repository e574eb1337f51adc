// Replaces a file so that a crash or a failed write leaves either the old or the new
// content, never a mix: write a temporary file beside it, sync it, rename it over the
// old one, then sync the directory so the rename itself survives a power cut.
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
bool WriteFileAtomically(const QString& path, const QByteArray& data,
                         const TAtomicWriteOptions& options, QString* error);
