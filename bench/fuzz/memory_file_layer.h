/*
 * A fuzz target fills the two public containers and passes the layer to code that expects a
 * platform::FileLayer. Lookups go by exact full path, and listFileVersions builds on listFiles, so
 * both need the folder registered. stat and read find a file even when its folder is not in
 * folders.
 */
#pragma once

#include <QHash>

#include "platform/file_layer.h"

namespace vexo::fuzz {

// Folders and files held in memory, so a listing reads the fuzzer's bytes without touching the disk.
// Writes and removals succeed and change nothing.
class MemoryFileLayer : public platform::FileLayer {
public:
    // Written without a trailing slash, because the listings append it themselves.
    QStringList folders;
    QHash<QString, QByteArray> files; // full path -> content

    platform::FileStat stat(const QString& path) const override {
        platform::FileStat stat;
        stat.isDir = folders.contains(path);
        stat.isFile = files.contains(path);
        stat.exists = stat.isDir || stat.isFile;
        stat.readable = stat.exists;
        // A folder or an unknown path has no entry, so its size is 0.
        stat.size = files.value(path).size();
        return stat;
    }
    std::optional<QStringList> listFiles(const QString& folder, QString* = nullptr) const override {
        // An unregistered folder gives nullopt, an empty one an empty list; the error text stays
        // unset.
        if (!folders.contains(folder))
            return std::nullopt;
        QStringList names;
        // The added slash keeps "/docs" from matching "/docs2/a.pdf"; "/docs/sub/b" is listed as
        // "sub/b".
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            if (it.key().startsWith(folder + u'/'))
                names << it.key().mid(folder.size() + 1);
        // QHash order can change between runs; sorting keeps a finding reproducible.
        names.sort();
        return names;
    }
    std::optional<std::vector<platform::ListedFile>>
    listFileVersions(const QString& folder, QString* error = nullptr) const override {
        const std::optional<QStringList> names = listFiles(folder, error);
        if (!names)
            return std::nullopt;
        std::vector<platform::ListedFile> listed;
        for (const QString& name : *names)
            listed.push_back({name, platform::FileVersion{files.value(folder + u'/' + name).size()}, true});
        return listed;
    }
    std::optional<QByteArray> read(const QString& path, QString* = nullptr, qint64 offset = 0,
                                   qint64 maxBytes = -1) const override {
        const auto it = files.constFind(path);
        if (it == files.constEnd())
            return std::nullopt;
        // With maxBytes -1 the rest from offset is returned; an offset past the end gives empty
        // bytes, not nullopt.
        return it->mid(offset, maxBytes);
    }
    bool writeAtomic(const QString&, const QByteArray&, QString* = nullptr,
                     Access = Access::Default) const override {
        return true;
    }
    bool remove(const QString&, QString*) const override { return true; }
    bool rename(const QString&, const QString&, QString*) const override { return true; }
};

} // namespace vexo::fuzz
