export default {
  title: 'Brimholt2',
  subtitle: 'Launcher gry',
  nav: { register: 'Rejestracja', support: 'Pomoc', forum: 'Forum', home: 'Start', shop: 'Sklep' },
  news: { title: 'Aktualności', loading: 'Wczytywanie aktualności...', error: 'Nie udało się wczytać aktualności.', readMore: 'Czytaj więcej', tag: 'Aktualności' },
  status: {
    waiting: 'Oczekiwanie...', checking: 'Sprawdzanie plików...', downloading: 'Pobieranie: {{file}}',
    complete: 'Wszystkie pliki są aktualne!', error: 'Błąd: {{message}}', waiting_for_game: 'Oczekiwanie na zamknięcie gry...',
    verified: 'Wszystkie pliki sprawdzone', launcherUpdate: 'Aktualizacja launchera do v{{version}}...',
  },
  buttons: {
    play: 'ROZPOCZNIJ GRĘ', retry: 'PONÓW', updating: 'AKTUALIZACJA...', settings: 'Ustawienia', repair: 'Napraw',
    discord: 'Discord', website: 'Strona', minimize: 'Minimalizuj', close: 'Zamknij',
  },
  tooltip: { multiClient: 'Przytrzymaj CTRL + kliknij, aby otworzyć 2 klienty' },
  config: {
    title: 'Ustawienia gry', resolution: 'Rozdzielczość', windowMode: 'Tryb okna', windowed: 'Okno', fullscreen: 'Pełny ekran',
    brightness: 'Jasność', shadows: 'Cienie', shadowNone: 'Brak', shadowGround: 'Tylko podłoże', shadowAll: 'Wszystkie',
    effects: 'Efekty', effectsLow: 'Niskie', effectsMedium: 'Średnie', effectsHigh: 'Wysokie', musicVolume: 'Głośność muzyki',
    soundVolume: 'Głośność dźwięków', language: 'Język', save: 'Zapisz', cancel: 'Anuluj', loading: 'Wczytywanie ustawień...',
    hint: 'Zmiany zaczną działać przy następnym uruchomieniu gry.', gameRunning: 'Zamknij grę przed zmianą jej ustawień.',
    saveError: 'Nie udało się zapisać ustawień.', loadError: 'Nie udało się wczytać ustawień.',
  },
  language: {
    cz: 'Czeski', de: 'Niemiecki', en: 'Angielski', es: 'Hiszpański', fr: 'Francuski', gr: 'Grecki',
    hu: 'Węgierski', it: 'Włoski', pl: 'Polski', pt: 'Portugalski', ro: 'Rumuński', tr: 'Turecki',
  },
  state: { updating: 'Aktualizacja', checking: 'Sprawdzanie', ready: 'Gotowe', error: 'Błąd', waiting: 'Oczekiwanie' },
};
