/*
 * Exercises the voting booths from their record layouts up to the V command. The fixture points
 * the current conference at a booth file and a list screen under the test's own directories; each
 * test writes its booths and then either types a session at the prompt or calls vote directly.
 * Votes are checked in the vote file itself, a plain run of fixed-size records with one for each
 * caller name. Two tests bring in a second writer, because a vote has to be looked up and stored
 * under a lock shared between nodes.
 */
#include "community/voting_booth.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "community/change_lock.h"
#include "community/community_fixture.h"
#include "platform/shared_file.h"

using namespace varn;

namespace {

// The choices fill the record from its first slot and must fit in it; the slots after them keep
// their default.
VotingBoothRecord booth(const std::string& voteFile, std::vector<std::string> choices, int security = 0,
                        const std::string& password = "") {
    VotingBoothRecord b;
    b.topic = "Best editor";
    b.voteFile = voteFile;
    b.security = static_cast<std::int16_t>(security);
    b.password = password;
    for (std::size_t k = 0; k < choices.size(); ++k) b.choices[k] = choices[k];
    return b;
}

// Packs the records end to end as they lie in the file, so a test can prepare a vote file without
// voting, even with choices no booth offers.
std::vector<std::uint8_t> votes(std::vector<VoteRecord> list) {
    std::vector<std::uint8_t> bytes;
    for (const VoteRecord& v : list) {
        const VoteRecordBytes b = encodeVoteRecord(v);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return bytes;
}

std::vector<VoteRecord> readVotes(const std::string& path) {
    const std::vector<std::uint8_t> bytes = userfix::readBytes(path);
    std::vector<VoteRecord> out;
    // Stops when less than a whole record is left, so a piece at the end of the file is not
    // decoded.
    for (std::size_t at = 0; at + kVoteRecordSize <= bytes.size(); at += kVoteRecordSize)
        out.push_back(decodeVoteRecord(std::span<const std::uint8_t, kVoteRecordSize>(bytes.data() + at, kVoteRecordSize)));
    return out;
}

struct Voting : ::testing::Test, communityfix::Caller {
    Voting() {
        ConferenceRecord& conf = s.conference.currentConference;
        conf.votingFile = path("DATA/VOTING.DAT");
        conf.votingListFile = path("DISPLAY/VLIST");
        sys.display("VLIST", {"THE BOOTHS"});
    }
    // ASSERT_TRUE returns from the function it stands in without a value, so this helper has to be
    // void.
    void write(const std::vector<VotingBoothRecord>& list) {
        ASSERT_TRUE(writeVotingBoothFile(s.conference.currentConference.votingFile, list));
    }
    std::string voteFile() const { return path("DATA/VOTES1.DAT"); }
    VotingBoothRecord three() const { return booth(voteFile(), {"Vi", "Emacs", "Nano"}); }
};

TEST(VotingBoothCodec, FieldsLieAtTheirOffsets) {
    VotingBoothRecord b = booth("C:\\V\\ONE.DAT", {"Yes", "No"}, 0x0203, "PW");
    // Fills a slot far behind the two others. It checks the offset of the choice at index 17, 110
    // + 17 * 71 = 1317, and shows below that choiceCount stops at the gap and gives 2.
    b.choices[17] = "Last";
    const VotingBoothRecordBytes bytes = encodeVotingBoothRecord(b);
    EXPECT_EQ(getText(bytes, 0, 46), "Best editor");
    EXPECT_EQ(getText(bytes, 46, 41), "C:\\V\\ONE.DAT");
    EXPECT_EQ(getI16(bytes, 87), 0x0203);
    EXPECT_EQ(getText(bytes, 89, 21), "PW");
    EXPECT_EQ(getText(bytes, 110, 71), "Yes");
    EXPECT_EQ(getText(bytes, 181, 71), "No");
    EXPECT_EQ(getText(bytes, 110 + 17 * 71, 71), "Last");
    EXPECT_EQ(decodeVotingBoothRecord(bytes), b);
    EXPECT_EQ(b.choiceCount(), 2);

    const VoteRecordBytes v = encodeVoteRecord({"JOHN DOE", 7});
    EXPECT_EQ(getText(v, 0, 26), "JOHN DOE");
    // The choice is the single byte right after the 26 bytes of the name.
    EXPECT_EQ(v[26], 7);
}

TEST_F(Voting, AFirstVoteMustChooseAndAChangeIsWrittenInPlace) {
    write({three()});
    // The first V 1 opens the booth and the second V votes. With three choices, 0 and 4 are just
    // outside the range, and Enter is refused too because there is no earlier vote to keep.
    const std::string first = command("V 1\rV\r0\r4\rx\r\r2\r\r\r");
    EXPECT_NE(first.find("Voting Booth Topic: Best editor\r\n\r\n(1)  Vi\r\n(2)  Emacs\r\n(3)  Nano\r\n\r\n"
                         "You have not voted on this yet."),
              std::string::npos)
        << first;
    EXPECT_EQ(sysfix::count(first, "Vote for Which Choice #"), 5u) << "0, 4, x and Enter ask again";
    ASSERT_EQ(readVotes(voteFile()), (std::vector<VoteRecord>{{"CALLER 1", 2}}));

    // With a vote on file, Enter is a valid answer and keeps it.
    const std::string kept = command("V 1\rV\r\r\r\r");
    EXPECT_NE(kept.find("Your current vote is (2)."), std::string::npos) << kept;
    EXPECT_EQ(readVotes(voteFile()), (std::vector<VoteRecord>{{"CALLER 1", 2}}));
    command("V 1\rV\r3\r\r\r");
    // Still one record: the new choice replaces the old one and is not added behind it.
    EXPECT_EQ(readVotes(voteFile()), (std::vector<VoteRecord>{{"CALLER 1", 3}}));
}

TEST_F(Voting, ResultsCountWholeRecordsOfAnOddSizedFile) {
    write({three()});
    std::vector<std::uint8_t> bytes = votes({{"A", 1}, {"B", 2}, {"C", 2}, {"D", 9}});
    // The file now holds four whole records and 13 stray bytes, which must not count as a vote or
    // shift where the next one goes.
    bytes.resize(bytes.size() + 13, 'Z');  // a record cut short
    userfix::writeBytes(voteFile(), bytes);
    const std::string seen = command("V 1\rR\r\r\r");
    // 4 of the 3 callers' records, integer division.
    EXPECT_NE(seen.find("Percentage of Users that have Voted: 133%"), std::string::npos) << seen;
    // Percentages of all votes (the record for choice 9 counts among them).
    EXPECT_NE(seen.find("Choice                                                             Votes    %\r\n"
                        "Vi                                                                 1        25\r\n"
                        "Emacs                                                              2        50\r\n"
                        "Nano                                                               0        0\r\n"),
              std::string::npos)
        << seen;

    // A new vote goes after the last whole record, over the piece.
    command("V 1\rV\r3\r\r\r");
    // Four whole records and the new one; had the new vote gone behind the stray bytes, the size
    // would be 13 more.
    EXPECT_EQ(userfix::readBytes(voteFile()).size(), 5 * kVoteRecordSize);
    EXPECT_EQ(readVotes(voteFile()).back(), (VoteRecord{"CALLER 1", 3}));
}

TEST_F(Voting, NoVotesGiveZeroEverywhere) {
    write({three()});
    // No vote file has been written, so the total is zero and the percentages have to come out as
    // 0 all the same.
    const std::string seen = command("V 1\rR\r\r\r");
    EXPECT_NE(seen.find("Percentage of Users that have Voted: 0%"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Vi                                                                 0        0\r\n"),
              std::string::npos);
}

TEST_F(Voting, TwoWritersNeverDoubleAVote) {
    write({three()});
    // While this node's caller is choosing, the same name votes on node 2.
    sysfix::Node other{sys, 2};
    // The vote file knows callers by name, so both nodes now compete for the same record.
    other.s.call.callerName = "CALLER 1";
    bool otherVoted = false;
    // Runs when this node's console reads a key, so the other node's complete vote happens inside
    // this node's question. The flag is set before voting and keeps later reads from voting again.
    node.console.onRead = [&](PcKey) {
        if (otherVoted) return;
        otherVoted = true;
        other.type("1\r");
        vote(other.s, three());
    };
    // Holds the key back until the question has been sent. The other vote then falls after this
    // node has looked for an earlier vote and before it writes its own.
    node.console.ready = [&] { return node.sent().find("Vote for Which Choice #") != std::string::npos; };
    node.console.press("2\r");
    vote(s, three());
    // Had the other vote never happened, the check below would pass without showing anything.
    ASSERT_TRUE(otherVoted);
    // Node 2 stored choice 1 first. This node must find that record when it writes and change it
    // to 2; adding its own would leave two votes under one name.
    EXPECT_EQ(readVotes(voteFile()), (std::vector<VoteRecord>{{"CALLER 1", 2}}));
}

TEST_F(Voting, AVoteWaitsForTheLockAndGivesUpWithoutWriting) {
    write({three()});
    userfix::writeBytes(voteFile(), votes({{"A", 1}}));
    // Opened without denying others, so the voter can still open the file and is stopped only by
    // the locked byte.
    auto held = SharedFile::open(voteFile(), Access::ReadWrite, Sharing::DenyNone, false);
    ASSERT_TRUE(held && held->lock(kChangeLockOffset, 1));
    const std::int64_t before = node.clock.monotonicMs();
    const std::string seen = command("V 1\rV\r2\r\r\r");
    // The node's clock must have moved by at least the full wait, so giving up at the first failed
    // try would not pass.
    EXPECT_GE(node.clock.monotonicMs() - before, kChangeLockWaitMs);
    EXPECT_NE(seen.find("The Voting Booth is Busy!  Try Later ..."), std::string::npos) << seen;
    EXPECT_EQ(readVotes(voteFile()), (std::vector<VoteRecord>{{"A", 1}}));
}

TEST_F(Voting, TheBoothPromptListRangeAndChecks) {
    // Here the booth file does not exist; below it exists but is empty. With a number typed, the
    // list screen is left out.
    EXPECT_NE(command("V\r").find("THE BOOTHS\r\nSorry, no Voting Booths are Available\r\n"), std::string::npos);
    write({});
    EXPECT_EQ(command("V 1\r"), "Sorry, no Voting Booths are Available!\r\n");
    write({three(), booth(voteFile(), {"A"}, 99), booth(voteFile(), {"A"}, 0, "OPEN")});
    // In turn: 7 is out of range, L shows the list again, 2 fails on its level of 99, 3 fails on
    // the password, and Enter quits.
    const std::string seen = command("V\r7\rL\r2\r3\rnope\r\r");
    EXPECT_NE(seen.find("Voting Booths: (1-3), (L)ist, (Enter)=quit"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Invalid Voting Booth Number!"), std::string::npos);
    // Once on entering V without a number and once for L.
    EXPECT_EQ(sysfix::count(seen, "THE BOOTHS"), 2u);
    EXPECT_NE(seen.find("Insufficient Security to Vote on Booth # 2!"), std::string::npos);
    EXPECT_NE(seen.find("Insufficient Security to Vote on Booth # 3!"), std::string::npos);
    EXPECT_TRUE(logged("Insufficient Security to Vote on Booth # 2!"));
    // None of these answers may get as far as a booth's own menu.
    EXPECT_EQ(seen.find("Voting Function"), std::string::npos);
}

}  // namespace
