#pragma once
// A fresh folder for one test's files (mkdtemp under the temporary folder), removed with
// everything in it when the object goes, whatever modes the test left on it.
#include <filesystem>
#include <string>

class TTemporaryFolder {
public:
    TTemporaryFolder();
    ~TTemporaryFolder();
    TTemporaryFolder(const TTemporaryFolder&) = delete;
    TTemporaryFolder& operator=(const TTemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // Path() / aName as text.
    std::string File(const std::string& aName) const { return (FPath / aName).string(); }

private:
    std::filesystem::path FPath;
};
