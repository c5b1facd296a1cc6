#pragma once

#include <QHash>
#include <QString>

#include <utility>

#include "platform/file_layer.h"

namespace vexo::core::files {

// What a listing made of each file of a watched folder (a parsed sidecar, a record), kept with the
// file's version so that the next listing makes it again only for a file that changed, came or was
// replaced. Each listing is one pass: values taken in it are kept for the next, the others (files gone)
// are forgotten at its end. Used by one pass at a time, on the file worker.
template <typename Value> class ListedFileCache {
public:
    // The value of the file at key as made while the file was at the listed version; otherwise make()'s,
    // kept for the next pass when the file is settled (see platform::ListedFile).
    template <typename Make>
    const Value& take(const QString& key, const platform::ListedFile& file, Make make) {
        if (const auto taken = m_next.constFind(key);
            taken != m_next.cend() && taken->version == file.version)
            return taken->value;
        if (const auto kept = m_kept.find(key);
            kept != m_kept.end() && kept->settled && kept->version == file.version) {
            const auto next = m_next.insert(key, std::move(*kept));
            m_kept.erase(kept);
            return next->value;
        }
        ++m_made;
        return m_next.insert(key, Kept{file.version, make(), file.settled})->value;
    }

    // Ends the pass: the files not taken in it are gone.
    void endPass() { m_kept = std::exchange(m_next, {}); }

    // How many values were made (files read) so far.
    quint64 made() const { return m_made; }

private:
    struct Kept {
        platform::FileVersion version;
        Value value;
        bool settled = false;
    };

    QHash<QString, Kept> m_kept; // from the pass before
    QHash<QString, Kept> m_next; // taken or made in this pass
    quint64 m_made = 0;
};

} // namespace vexo::core::files
