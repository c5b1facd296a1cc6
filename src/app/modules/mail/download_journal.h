#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace vexo::platform {
class FileLayer;
}

namespace vexo::mail {

// The files one attempt at recording a mail writes into its inbox folder. Each is written under a
// temporary name the inbox never lists and synced; then a plan naming the mail and every file is
// written and synced, the files take their final names and the folder is synced, all before the mail's
// row is committed; once it is, the plan goes. Whatever a crash interrupts, the next recovery finds
// the plan (or bare temporary files) and ends the attempt: a recorded mail keeps its files, any other
// loses all that the attempt wrote, so no file is ever half written or saved twice.
// Blocking file work: runs on the history's worker, inside its exclusive transaction.
class DownloadJournal {
public:
    // A saved file's name stays within this many bytes, so that its ".meta" and ".json" fit in 255, also
    // under the temporary name (7 bytes longer) each is rewritten through.
    static constexpr int kMaxNameBytes = 243;

    // True for the journal's own files (temporary files and plans), which no listing shows.
    static bool isJournalFile(const QString& name);

    DownloadJournal(const platform::FileLayer& files, QString folder, QString key);

    const platform::FileLayer& files() const { return m_files; }
    const QString& folder() const { return m_folder; }
    // A free name for a new download: neither in the folder (nor its sidecars) nor held by this attempt.
    QString freeName(const QString& name);
    // Writes bytes, synced, under a temporary name that becomes finalName at place(). attachment names
    // the failure (AttachmentWriteError).
    void stage(const QString& finalName, const QByteArray& bytes, const QString& attachment);
    // Writes the plan and gives every staged file its final name, each step synced. Throws on failure;
    // what was done is undone by discard().
    void place();
    // The mail is recorded: the plan goes.
    void settle();
    // The recording failed: removes every file of the attempt, then the plan unless a file stays
    // ("<path>: <error>" for each one that stays).
    QStringList discard();

    // True when folder holds files of an attempt that did not end (or one under way).
    static bool hasLeftovers(const platform::FileLayer& files, const QString& folder);
    // Ends what interrupted attempts left in folder; recorded tells whether a mail key is in the history.
    // Runs with the history's lock held, so no attempt is under way. "<path>: <error>" for each file
    // that could not be removed.
    static QStringList recover(const platform::FileLayer& files, const QString& folder,
                               const std::function<bool(const QString& key)>& recorded);

private:
    struct Entry {
        QString temp;
        QString final;
        QString attachment;
        bool placed = false;
    };

    QString pathOf(const QString& name) const;
    QString planName() const;

    const platform::FileLayer& m_files;
    QString m_folder;
    QString m_key;
    QString m_id;
    QList<Entry> m_entries;
    QSet<QString> m_finals;
    // Per wanted name, where its search for a free number goes on: a mail of many same-named
    // attachments looks at each number once.
    QHash<QString, int> m_nextNumbers;
    bool m_planWritten = false;
};

} // namespace vexo::mail
