#!/usr/bin/env python3
"""The plain standard-library way to import an Apple Health export, as a comparison anchor:
zipfile + ElementTree.iterparse (elements cleared as they are done), the same day aggregates,
samples and workouts, written with executemany in one transaction into the same tables.

usage: health_import_baseline.py DATABASE ZIP   (prints "seconds=<s>")
"""
import json
import sqlite3
import sys
import time
import zipfile
import xml.etree.ElementTree as ET

RAW = {
    "BodyMass", "BodyMassIndex", "BodyFatPercentage", "LeanBodyMass", "Height", "WaistCircumference",
    "BloodPressureSystolic", "BloodPressureDiastolic", "BloodGlucose", "VO2Max", "BodyTemperature",
    "AppleSleepingWristTemperature", "RestingHeartRate", "HeartRateVariabilitySDNN", "WalkingHeartRateAverage",
    "OxygenSaturation", "RespiratoryRate", "HeartRateRecoveryOneMinute", "SixMinuteWalkTestDistance",
    "AppleWalkingSteadiness", "EstimatedWorkoutEffortScore",
}
AGGREGATED = {
    "HeartRate", "StepCount", "ActiveEnergyBurned", "BasalEnergyBurned", "DistanceWalkingRunning",
    "DistanceCycling", "DistanceSwimming", "FlightsClimbed", "AppleExerciseTime", "AppleStandTime",
    "TimeInDaylight", "PhysicalEffort", "WalkingSpeed", "WalkingStepLength", "WalkingDoubleSupportPercentage",
    "WalkingAsymmetryPercentage", "EnvironmentalAudioExposure", "HeadphoneAudioExposure", "StairAscentSpeed",
    "StairDescentSpeed", "EnvironmentalSoundReduction",
}
CUMULATIVE = {
    "StepCount", "ActiveEnergyBurned", "BasalEnergyBurned", "DistanceWalkingRunning", "DistanceCycling",
    "DistanceSwimming", "FlightsClimbed", "AppleExerciseTime", "AppleStandTime", "TimeInDaylight",
    "SleepAsleep", "SleepInBed", "StandHours", "MindfulMinutes",
}
Q = "HKQuantityTypeIdentifier"


def fingerprint(*parts):
    h = 0xCBF29CE484222325
    for part in parts:
        for b in part.encode():
            h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        h = ((h ^ 124) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h - (1 << 64) if h >= 1 << 63 else h


def iso(t):
    if len(t) > 24 and t[10] == " " and t[19] == " ":
        return t[:10] + "T" + t[11:19] + t[20:23] + ":" + t[23:25]
    return t


def normalize(short, value, unit):
    if short in ("OxygenSaturation", "BodyFatPercentage", "WalkingDoubleSupportPercentage",
                 "WalkingAsymmetryPercentage", "AppleWalkingSteadiness"):
        return (value * 100 if value <= 1 else value), "%"
    if short in ("BodyMass", "LeanBodyMass") and unit == "lb":
        return value * 0.45359237, "kg"
    if short == "BloodGlucose":
        return (value / 18.016 if unit.lower() == "mg/dl" else value), "mmol/L"
    if short in ("HeartRate", "RestingHeartRate", "WalkingHeartRateAverage", "HeartRateRecoveryOneMinute"):
        return value, "bpm"
    if short in ("BloodPressureSystolic", "BloodPressureDiastolic"):
        return value, "mmHg"
    if short == "RespiratoryRate":
        return value, "breaths/min"
    if unit == "kJ":
        return value / 4.184, "kcal"
    if unit == "mi":
        return value * 1.609344, "km"
    return value, unit


def epoch(t):
    return time.mktime(time.strptime(t[:19], "%Y-%m-%d %H:%M:%S"))


def main():
    database, archive = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    samples, workouts, days, keys = [], [], {}, set()
    export_date = ""

    def add(day, kind, value, unit, source):
        agg = days.get((day, kind))
        if agg is None:
            agg = days[(day, kind)] = [0.0, value, value, 0, unit, {}]
        agg[0] += value
        agg[1] = min(agg[1], value)
        agg[2] = max(agg[2], value)
        agg[3] += 1
        agg[4] = unit
        agg[5][source] = agg[5].get(source, 0.0) + value

    with zipfile.ZipFile(archive) as z, z.open("apple_health_export/export.xml") as f:
        root = None
        for event, elem in ET.iterparse(f, events=("start", "end")):
            if event == "start":
                if root is None:
                    root = elem
                continue
            tag = elem.tag
            if tag == "Record":
                a = elem.attrib
                kind, begin = a.get("type"), a.get("startDate")
                if kind and begin:
                    source, end, value = a.get("sourceName", ""), a.get("endDate", begin), a.get("value", "")
                    if kind.startswith("HKCategoryTypeIdentifier"):
                        key = fingerprint(kind, source, begin, end, value)
                        if key not in keys:
                            keys.add(key)
                            clean = value.replace("HKCategoryValue", "")
                            hours = max(0.0, (epoch(end) - epoch(begin)) / 3600)
                            if kind.endswith("SleepAnalysis"):
                                if "Asleep" in clean:
                                    add(end[:10], "SleepAsleep", hours, "h", source)
                                if "InBed" in clean:
                                    add(end[:10], "SleepInBed", hours, "h", source)
                            if kind.endswith("AppleStandHour"):
                                if "Stood" in clean:
                                    add(begin[:10], "StandHours", 1.0, "h", source)
                            else:
                                short = kind.replace("HKCategoryTypeIdentifier", "")
                                samples.append((key, kind, source, iso(begin), iso(end), None,
                                                clean.replace(short, ""), None, None, 1))
                    else:
                        try:
                            number = float(value)
                        except ValueError:
                            number = None
                        if number is not None:
                            short = kind.replace(Q, "")
                            number, unit = normalize(short, number, a.get("unit", ""))
                            take = True
                            if short in RAW or short not in AGGREGATED:
                                key = fingerprint(kind, source, begin, end, value)
                                if key in keys:
                                    take = False
                                else:
                                    keys.add(key)
                                    meta = {m.get("key"): m.get("value") for m in elem.iter("MetadataEntry")
                                            if not m.get("key", "").startswith("HKMetadataKeySync")}
                                    samples.append((key, kind, source, iso(begin), iso(end), number, None,
                                                    unit or None, json.dumps(meta, sort_keys=True) if meta else None,
                                                    1))
                            if take:
                                add(begin[:10], kind, number, unit, source)
                root.clear()
            elif tag == "Workout":
                a = elem.attrib
                energy = distance = avg = peak = None
                for s in elem.iter("WorkoutStatistics"):
                    kind, total = s.get("type", ""), s.get("sum")
                    if kind.endswith("ActiveEnergyBurned") and total:
                        energy = float(total) / (4.184 if s.get("unit") == "kJ" else 1)
                    elif "Distance" in kind and total:
                        distance = float(total)
                    elif kind.endswith("HeartRate"):
                        avg, peak = s.get("average"), s.get("maximum")
                activity = a.get("workoutActivityType", "").replace("HKWorkoutActivityType", "")
                workouts.append((fingerprint("Workout", a.get("sourceName", ""), a["startDate"], a["endDate"],
                                             activity), activity, iso(a["startDate"]), iso(a["endDate"]),
                                 float(a.get("duration", 0)), distance, energy, avg, peak, a.get("sourceName", "")))
                root.clear()
            elif tag == "ExportDate":
                export_date = elem.get("value", "")

    daily = []
    for (day, kind), (total, low, high, count, unit, by_source) in days.items():
        short = kind.replace(Q, "")
        value = max(by_source.values()) if short in CUMULATIVE else total / max(count, 1)
        daily.append((day, kind, round(value, 3), low, high, count, unit))

    db = sqlite3.connect(database)
    with db:
        db.execute("DELETE FROM health_samples")
        db.execute("DELETE FROM health_daily")
        db.execute("DELETE FROM health_workouts")
        db.executemany("INSERT INTO health_samples(key, type, source, start_at, end_at, value_num, value_text, unit, "
                       "metadata, import_id) VALUES (?,?,?,?,?,?,?,?,?,?) ON CONFLICT(key) DO NOTHING", samples)
        db.executemany("INSERT OR REPLACE INTO health_daily(date, type, value, min, max, count, unit) "
                       "VALUES (?,?,?,?,?,?,?)", daily)
        db.executemany("INSERT OR IGNORE INTO health_workouts(key, activity, start_at, end_at, duration_min, "
                       "distance_km, energy_kcal, avg_hr, max_hr, source) VALUES (?,?,?,?,?,?,?,?,?,?)", workouts)
        db.execute("INSERT INTO health_imports(file, export_date, mode) VALUES (?,?,?)", (archive, iso(export_date),
                                                                                         "full"))
    db.close()
    print("seconds=%.3f samples=%d days=%d workouts=%d" % (time.perf_counter() - start, len(samples), len(daily),
                                                           len(workouts)))


if __name__ == "__main__":
    main()
