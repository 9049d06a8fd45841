#pragma once

#include <NotificationCenter.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace KolTest {

// Short names of the three kinds an edit announces, in delivery order.
inline const char* const GeometryChanged = "GeometryChanged";
inline const char* const ObjectChanged = "ObjectChanged";
inline const char* const BaseNotification = "BaseNotification";

// One delivery as an observer saw it.
struct Delivery {
    std::string kind; // a short name above
    const Jask::NotificationCenter::ISubject* subject = nullptr;

    bool operator==(const Delivery& other) const { return kind == other.kind && subject == other.subject; }
};
void PrintTo(const Delivery& delivery, std::ostream* out);

// The three deliveries of one announcement about the subject.
std::vector<Delivery> Announcement(const Jask::NotificationCenter::ISubject* subject);

// Observes the given kinds on a center, for one subject or (nullptr) for every subject, and keeps
// every delivery in order. Its observers are removed when it goes.
class NotificationRecorder {
public:
    NotificationRecorder(Jask::NotificationCenter& center, const Jask::NotificationCenter::ISubject* subject,
                         std::vector<std::string> kinds = {GeometryChanged, ObjectChanged, BaseNotification});
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;
    ~NotificationRecorder();

    const std::vector<Delivery>& Deliveries() const { return deliveries; }
    // Announcements seen, counted by their first kind.
    std::size_t Announcements() const;
    void Clear() { deliveries.clear(); }

private:
    Jask::NotificationCenter& center;
    std::vector<Jask::NotificationCenter::ObserverId> ids;
    std::vector<Delivery> deliveries;
};

// The run-time key of a kind given by its short name.
const char* KeyName(const std::string& shortName);

// Leaves both default notification centers as a test found them not: no observers, no queued jobs,
// not blocked, before and after every test (they are process-wide).
class DefaultCentersTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDefaultCenters(); }
    void TearDown() override { ResetDefaultCenters(); }

    static void ResetDefaultCenters();
    static Jask::NotificationCenterSync& SyncCenter() {
        return Jask::NotificationCenterSync::GetDefaultCenter();
    }
    static Jask::NotificationCenterAsync& AsyncCenter() {
        return Jask::NotificationCenterAsync::GetDefaultCenter();
    }
};

} // namespace KolTest
