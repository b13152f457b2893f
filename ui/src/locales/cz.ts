export default {
  title: 'Brimholt2',
  subtitle: 'Spouštěč hry',
  nav: { register: 'Registrace', support: 'Podpora', forum: 'Fórum', home: 'Domů', shop: 'Obchod' },
  news: { title: 'Novinky', loading: 'Načítání novinek...', error: 'Novinky se nepodařilo načíst.', readMore: 'Číst dál', tag: 'Novinky' },
  status: {
    waiting: 'Čekání...', checking: 'Kontrola souborů...', downloading: 'Stahování: {{file}}',
    complete: 'Všechny soubory jsou aktuální!', error: 'Chyba: {{message}}', waiting_for_game: 'Čekání na zavření hry...',
    verified: 'Všechny soubory ověřeny', launcherUpdate: 'Aktualizace spouštěče na v{{version}}...',
  },
  buttons: {
    play: 'SPUSTIT HRU', retry: 'ZKUSIT ZNOVU', updating: 'AKTUALIZACE...', settings: 'Nastavení', repair: 'Opravit',
    discord: 'Discord', website: 'Web', minimize: 'Minimalizovat', close: 'Zavřít',
  },
  tooltip: { multiClient: 'Podržte CTRL + klikněte pro otevření 2 klientů' },
  config: {
    title: 'Nastavení hry', resolution: 'Rozlišení', windowMode: 'Režim okna', windowed: 'V okně', fullscreen: 'Celá obrazovka',
    brightness: 'Jas', shadows: 'Stíny', shadowNone: 'Žádné', shadowGround: 'Jen terén', shadowAll: 'Všechny',
    effects: 'Efekty', effectsLow: 'Nízké', effectsMedium: 'Střední', effectsHigh: 'Vysoké', musicVolume: 'Hlasitost hudby',
    soundVolume: 'Hlasitost zvuků', language: 'Jazyk', save: 'Uložit', cancel: 'Zrušit', loading: 'Načítání nastavení...',
    hint: 'Změny se projeví při příštím spuštění hry.', gameRunning: 'Před změnou nastavení hru zavřete.',
    saveError: 'Nastavení se nepodařilo uložit.', loadError: 'Nastavení se nepodařilo načíst.',
  },
  language: {
    cz: 'Čeština', de: 'Němčina', en: 'Angličtina', es: 'Španělština', fr: 'Francouzština', gr: 'Řečtina',
    hu: 'Maďarština', it: 'Italština', pl: 'Polština', pt: 'Portugalština', ro: 'Rumunština', tr: 'Turečtina',
  },
  state: { updating: 'Aktualizace', checking: 'Kontrola', ready: 'Připraveno', error: 'Chyba', waiting: 'Čekání' },
};
