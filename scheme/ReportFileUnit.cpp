#include "ReportFileUnit.h"

#include "ExceptionUnit.h"
#include "IniFileEditLockUnit.h"
#include "PosixUtilityUnit.h"
#include "SchemeTextUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace ReportFileUnit {

namespace {

const std::string RSReportFileIsLink = "Файл отчёта \"%s\" является символической ссылкой; отчёт не записан";
const std::string RSReportFileNotRegular = "\"%s\" не является обычным файлом; отчёт не записан";
const std::string RSReportFileNotOpened = "Не удалось открыть файл отчёта \"%s\" (errno %s); отчёт не записан";
const std::string RSReportFileNotWritten = "Не удалось записать файл отчёта \"%s\" (errno %s); файл оставлен прежним";
const std::string RSReportFilePartlyWritten =
    "Не удалось записать файл отчёта \"%s\" (errno %s); файл мог остаться с неполной записью";
const std::string RSReportFileBusy = "Файл отчёта \"%s\" изменяет другая программа; отчёт не записан";
const std::string RSLockFileIsLink = "Файл блокировки \"%s\" является символической ссылкой; отчёт не записан";
const std::string RSLockFileNotRegular = "Файл блокировки \"%s\" не является обычным файлом; отчёт не записан";
const std::string RSLockFileNotOpened = "Не удалось открыть файл блокировки \"%s\" (errno %s); отчёт не записан";
const std::string RSLockFileNotLocked = "Не удалось заблокировать файл \"%s\" (errno %s); отчёт не записан";

constexpr mode_t CReportFileMode = 0644;

[[noreturn]] void Refuse(const std::string& aText, const std::string& aPath, int aErrorNumber = 0)
{
    throw Exception(SchemeFormat(aText, {aPath, std::to_string(aErrorNumber)}));
}

// A missing file is made with O_EXCL, so aCreated tells a file this call made from one that was
// there: only the former may be removed again when the append fails.
int OpenOrCreate(const std::string& aPath, int aFlags, bool& aCreated)
{
    aCreated = false;
    for (;;) {
        const int existing = ::open(aPath.c_str(), aFlags);
        if (existing >= 0 || errno != ENOENT)
            return existing;
        const int made = ::open(aPath.c_str(), aFlags | O_CREAT | O_EXCL, CReportFileMode);
        if (made >= 0 || errno != EEXIST) {
            aCreated = made >= 0;
            return made;
        }
        // Made by another writer in between: open that one.
    }
}

// The report file opened for appending; a symlink at the path is refused, not followed. With
// aCreated a missing file is made, and *aCreated says whether this call made it.
TFileDescriptor OpenReport(const std::string& aPath, bool* aCreated = nullptr)
{
    // O_NONBLOCK: a FIFO planted at the path must not hang the open; it is refused below.
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    TFileDescriptor file(aCreated != nullptr ? OpenOrCreate(aPath, flags, *aCreated) : ::open(aPath.c_str(), flags));
    if (file.Get() < 0) {
        const int error = errno;
        if (error == ELOOP)
            Refuse(RSReportFileIsLink, aPath);
        Refuse(RSReportFileNotOpened, aPath, error);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode))
        Refuse(RSReportFileNotRegular, aPath);
    return file;
}

TIniFileEditLock LockReport(const std::string& aPath)
{
    try {
        return TIniFileEditLock(aPath);
    } catch (const EFileEditLock& failure) {
        switch (failure.FReason) {
        case EFileEditLock::TReason::LockFileIsLink: Refuse(RSLockFileIsLink, failure.FLockFile);
        case EFileEditLock::TReason::LockFileNotRegular: Refuse(RSLockFileNotRegular, failure.FLockFile);
        case EFileEditLock::TReason::CannotOpen:
            Refuse(RSLockFileNotOpened, failure.FLockFile, failure.FErrorNumber);
        case EFileEditLock::TReason::CannotLock:
            Refuse(RSLockFileNotLocked, failure.FLockFile, failure.FErrorNumber);
        case EFileEditLock::TReason::Busy: Refuse(RSReportFileBusy, aPath);
        }
        throw;
    }
}

// Writes aText at the end and syncs it: 0, or the errno of the failure. aWroteAny tells
// whether any of it reached the file.
int WriteAtEnd(int aFile, std::string_view aText, bool& aWroteAny)
{
    aWroteAny = false;
    std::string_view rest = aText;
    while (!rest.empty()) {
        const ssize_t written = ::write(aFile, rest.data(), rest.size());
        if (written < 0 && errno != EINTR)
            return errno;
        if (written > 0) {
            aWroteAny = true;
            rest.remove_prefix(static_cast<size_t>(written));
        }
    }
    return ::fsync(aFile) == 0 ? 0 : errno;
}

// After a failed write: the file cut back to aOldSize, so no half block stays. False when part
// of the block may still be there.
bool CutBack(int aFile, off_t aOldSize, bool aWroteAny)
{
    if (::ftruncate(aFile, aOldSize) != 0)
        return !aWroteAny;
    ::fsync(aFile);
    return true;
}

// Removes the file an append made, but only while the path still names that file and it is
// empty: a file another writer put there, or one holding a partial block, stays.
void RemoveCreated(int aFile, const std::string& aPath)
{
    struct stat opened {};
    struct stat named {};
    if (::fstat(aFile, &opened) == 0 && ::lstat(aPath.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino && opened.st_size == 0)
        ::unlink(aPath.c_str());
}

void Append(const std::string& aPath, const std::vector<std::string>& aLines, bool aSeparateBlock)
{
    // Refused before a lock file is made beside it.
    CheckReportFile(aPath);
    const TIniFileEditLock lock = LockReport(aPath);
    bool created = false;
    const TFileDescriptor file = OpenReport(aPath, &created);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0)
        Refuse(RSReportFileNotOpened, aPath, errno);
    const off_t oldSize = status.st_size;
    std::string text;
    if (oldSize > 0) {
        char last = '\n';
        if (::pread(file.Get(), &last, 1, oldSize - 1) != 1)
            Refuse(RSReportFileNotOpened, aPath, errno);
        if (last != '\n')
            text += '\n';
        if (aSeparateBlock)
            text += '\n';
    }
    for (const std::string& line : aLines) {
        text += line;
        text += '\n';
    }
    if (text.empty())
        return;
    bool wroteAny = false;
    const int error = WriteAtEnd(file.Get(), text, wroteAny);
    if (error == 0)
        return;
    const bool restored = CutBack(file.Get(), oldSize, wroteAny);
    if (restored && created)
        RemoveCreated(file.Get(), aPath);
    Refuse(restored ? RSReportFileNotWritten : RSReportFilePartlyWritten, aPath, error);
}

}  // namespace

void AppendReportLines(const std::string& aPath, const std::vector<std::string>& aLines)
{
    Append(aPath, aLines, false);
}

void AppendReportBlock(const std::string& aPath, const std::vector<std::string>& aLines)
{
    Append(aPath, aLines, true);
}

void CheckReportFile(const std::string& aPath)
{
    struct stat status {};
    if (::lstat(aPath.c_str(), &status) != 0)
        return;
    if (S_ISLNK(status.st_mode))
        Refuse(RSReportFileIsLink, aPath);
    (void)OpenReport(aPath);
}

}  // namespace ReportFileUnit
