// The Skills, notes and project part of the system prompt, cached per window, and the
// project strip's file counts. The folders are looked at again at most once per 2 s (a
// snapshot of folder times and listing fingerprints); the block is rebuilt only when the
// snapshot changed. The conversation's project (attached, root, name) is read on every call,
// so opening another conversation changes the block at once.
//
// GUI thread only; owned by one window, never shared.
#pragma once

#include "projects/project_manager.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ChatHistory;
struct NoteFile;

struct ProjectPromptSnapshot {
    bool attached = false; // the conversation's project has an id and a usable root
    std::string root;      // empty when not attached
    std::string name;
    // Skills folder time and fingerprint, Notes folder time, notes fingerprint, legacy notes
    // time, then project.json, PROJECT.md and Sources times, sources fingerprint, Workflows
    // time, workflows and scripts fingerprints (the last seven 0 without a project).
    std::array<uint64_t, 12> stamps{};

    bool operator==(const ProjectPromptSnapshot& other) const = default;
};

struct ProjectFileCounts {
    int32_t sources = 0;
    int32_t workflows = 0;
    int32_t scripts = 0;
};

class ProjectPromptContext {
public:
    // Steady time in nanoseconds; tests pass their own.
    using Clock = std::function<int64_t()>;

    // historySlot: the window's slot holding its current conversation (read on every call,
    // as loading a conversation replaces the object).
    explicit ProjectPromptContext(ChatHistory* const* historySlot, Clock clock = {});
    ~ProjectPromptContext();
    ProjectPromptContext(const ProjectPromptContext&) = delete;
    ProjectPromptContext& operator=(const ProjectPromptContext&) = delete;

    // May be empty (no Skill, no project; the notes index is always there).
    std::string GetPromptBlock();
    ProjectFileCounts CountProjectFiles(const std::string& root);
    // Forgets the block, the snapshot and the counts: after a change the caller knows of.
    void Invalidate();

    // The folder that holds a Skill's contract, else the entry's name.
    static std::string SkillFolderName(const ProjectWorkflowInfo& skill);
    // Last-write time of the path (links followed), 0 when it cannot be read.
    static uint64_t LastWriteTimeOrZero(const std::string& path);

private:
    struct Listings;

    ProjectPromptSnapshot TakeSnapshot();
    std::string BuildPromptBlock(const ProjectPromptSnapshot& snapshot);
    int64_t Now() const;

    ChatHistory* const* m_historySlot;
    Clock m_clock;

    bool m_blockValid = false;
    ProjectPromptSnapshot m_blockKey;
    std::string m_blockText;

    bool m_snapshotValid = false;
    ProjectPromptSnapshot m_snapshot;
    int64_t m_snapshotTime = 0;
    std::unique_ptr<Listings> m_listings;

    bool m_countsValid = false;
    std::string m_countsRoot;
    ProjectFileCounts m_counts;
    int64_t m_countsTime = 0;
};

// "512 B", "1.5 KB", "1.0 MB", "2.0 GB".
std::string FormatEntrySize(uint64_t bytes);
